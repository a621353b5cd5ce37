/*
 * Turns a request address into a response: the address is reduced to a path, the path to a stored
 * asset, and the asset is decompressed and given a content type. An HTML document also has its
 * nonce placeholders replaced, and the same nonces go into its policy header, so body and header
 * must be produced together. Lookup falls back to the entry document, so an unknown path still
 * gets a page. Nothing is carried over from one request to the next.
 */
#include "context/page_server.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "base/unicode.hpp"
#include "context/secure_random.hpp"

namespace kiv {
namespace {

using namespace std::string_view_literals;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % needs two characters after it; %20 becomes a space, while %zz or a % at the end is
    // copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Decoded as UTF-8 only at the end, since one character can span several escapes, as in %C3%A9.
  return decode_utf8_lossy(bytes);
}

// The requested path: without query and fragment, origin, one trailing "/" and one
// leading "/", percent-decoded; "index.html" when empty.
std::string requested_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  const std::string bytes = secure_random_bytes(sizeof(value));
  std::memcpy(&value, bytes.data(), sizeof(value));
  return value;
}

// Replaces each placeholder with a fresh nonce and returns the nonces in order.
std::vector<std::string> replace_nonces(std::string& document, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = document.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(std::to_string(random_nonce()));
    document.replace(at, placeholder.size(), nonces.back());
    // Goes on behind the inserted nonce, so each placeholder gets its own number.
    at += nonces.back().size();
  }
  return nonces;
}

void extend_directive(CspDirectives& csp, const std::string& name, const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  std::string& sources = csp[name];
  // The added spaces make 'self' match only as a whole source, also at either end of the list.
  const auto has_self = (" " + sources + " ").find(" 'self' ") != std::string::npos;
  const auto append = [&](std::string_view source) {
    if (!sources.empty()) sources += ' ';
    sources += source;
  };
  // A directive of its own overrides default-src, so a newly created one must name 'self' or the
  // page's own files would be blocked.
  if (!has_self) append("'self'");
  for (const auto& nonce : nonces) append("'nonce-" + nonce + "'");
  for (const auto hash : hashes) append(hash);
}

// csp is taken by value, so nonces are added to a copy and do not pile up from answer to answer;
// document is changed in place.
std::string policy_header(CspDirectives csp, std::string& document, const std::vector<CspHash>& hashes) {
  std::vector<std::string_view> scripts, styles;
  for (const auto& hash : hashes) (hash.kind == CspHash::Kind::script ? scripts : styles).push_back(hash.source);
  extend_directive(csp, "script-src", replace_nonces(document, kScriptNoncePlaceholder), scripts);
  extend_directive(csp, "style-src", replace_nonces(document, kStyleNoncePlaceholder), styles);
  std::string header;
  for (const auto& [name, sources] : csp) {
    if (!header.empty()) header += "; ";
    header += name + " " + sources;
  }
  return header;
}

// Only text is lowered, so prefix must be given in lower case.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The type named by the bytes' signature, or empty.
std::string sniffed_type(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  // The sv suffix keeps the full length of the icon signature; without it the leading zero byte
  // would end the string, and an empty signature matches every input.
  static constexpr std::array<Signature, 8> signatures = {{
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"wOFF"sv, "application/font-woff"},
      {"wOF2"sv, "application/font-woff"},
      {"%PDF-"sv, "application/pdf"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
  }};
  for (const auto& signature : signatures) {
    if (bytes.starts_with(signature.magic)) return std::string(signature.type);
  }
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  std::string_view text = bytes;
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) text.remove_prefix(1);
  if (starts_with_folded(text, "<!doctype html") || starts_with_folded(text, "<html")) return "text/html";
  return {};
}

std::string extension_type(std::string_view path) {
  const auto dot = path.rfind('.');
  // No dot, or an extension the table lacks, counts as HTML; the lookup is case-sensitive.
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view extension = path.substr(dot + 1);
  static const std::map<std::string_view, std::string_view> types = {
      {"css", "text/css"},        {"less", "text/css"},           {"sass", "text/css"},
      {"styl", "text/css"},       {"csv", "text/csv"},            {"html", "text/html"},
      {"ico"sv, "image/vnd.microsoft.icon"},                        {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"json"sv, "application/json"},   {"jsonld"sv, "application/ld+json"},
      {"mp4", "video/mp4"},       {"rtf"sv, "application/rtf"},     {"svg"sv, "image/svg+xml"},
      {"txt", "text/plain"},      {"bin"sv, "application/octet-stream"},
  };
  const auto found = types.find(extension);
  return std::string(found == types.end() ? "text/html" : found->second);
}

// The file for a requested path: the path itself, its ".html" or "/index.html" form, or the
// entry document.
const EmbeddedAsset* page_file(const EmbeddedPageAssets& assets, const std::string& path) {
  // For docs the keys tried are /docs, /docs.html, /docs/index.html and /index.html, in that
  // order; null needs all of them to be missing.
  for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (const EmbeddedAsset* file = assets.find("/" + candidate)) return file;
  }
  return nullptr;
}

}  // namespace

std::string PageResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::string page_content_type(std::string_view bytes, std::string_view path) {
  // Signature wins over name, so PNG bytes under a.js are image/png; an .svg path goes by its
  // extension alone.
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniffed_type(bytes); !sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return extension_type(path);
}

PageResponse serve_page_request(const EmbeddedPageAssets& assets, const CspDirectives& csp, std::string_view url,
                                std::string_view origin) {
  PageResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  const std::string path = requested_path(url, origin);

  const EmbeddedAsset* file = page_file(assets, path);
  std::optional<std::string> bytes = file != nullptr ? brotli_decompress(file->brotli) : std::nullopt;
  // The stored key decides what is HTML, not the requested path: settings may be answered by
  // /index.html.
  const std::string key = file != nullptr ? std::string(file->key) : std::string();
  if (!bytes) {
    response.status = 500;
    response.body = "asset not found: " + path;
    return response;
  }
  if (key.ends_with(".html")) {
    std::string document = decode_utf8_lossy(*bytes);
    // Must run before document is moved out, as it also writes the nonces into it.
    const std::string policy = policy_header(csp, document, assets.hashes(key));
    response.headers.emplace_back("Content-Security-Policy", policy);
    *bytes = std::move(document);
  }
  response.headers.emplace_back("Content-Type", page_content_type(*bytes, path));
  response.body = std::move(*bytes);
  return response;
}

const EmbeddedAsset* unchanging_page_file(const EmbeddedPageAssets& assets, std::string_view url,
                                          std::string_view origin) {
  // A missing file falls back to the entry document, whose .html key gives none here.
  const EmbeddedAsset* file = page_file(assets, requested_path(url, origin));
  return file != nullptr && !file->key.ends_with(".html") ? file : nullptr;
}

}  // namespace kiv
