#pragma once

// Answers requests to the page origin from the embedded assets: finds the file (falling
// back to the entry document), decompresses it, chooses its content type, and gives HTML
// documents the content security policy with fresh nonces and the script hashes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_config.hpp"
#include "context/embedded_assets.hpp"

namespace kiv {

// The placeholders in a document that each answer replaces by a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__KIV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KIV_STYLE_NONCE__";

struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header, or empty.
  std::string header(std::string_view name) const;
};

// `url` is the full request address; `origin` the page origin it is served under.
PageResponse serve_page_request(const EmbeddedPageAssets& assets, const CspDirectives& csp, std::string_view url,
                                std::string_view origin);

// The stored file that answers a request address when it needs no change per answer (every
// file but an HTML document, whose nonces are fresh in each answer): the file itself, found
// as `serve_page_request` finds it; none for a document or a missing file.
const EmbeddedAsset* unchanging_page_file(const EmbeddedPageAssets& assets, std::string_view url,
                                          std::string_view origin);

// The content type for bytes served under a requested path.
std::string page_content_type(std::string_view bytes, std::string_view path);

}  // namespace kiv
