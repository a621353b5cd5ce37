#pragma once

// The access check that every page call passes before anything runs: own commands and
// shell operations alike, by command key, calling window and the page's origin.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/acl/access_rules.hpp"

namespace kiv {

// Where the calling page was loaded from: the program's own origin, or another URL.
struct CallOrigin {
  bool local = true;
  std::string url;
};

class AccessAuthority {
 public:
  explicit AccessAuthority(acl::ResolvedAccessList list);

  // The one built from the access list generated at build time.
  static const AccessAuthority& generated();

  // Allowed, or "Command " + key + " not allowed by ACL".
  std::expected<void, std::string> check(std::string_view key, std::string_view window, std::string_view webview,
                                         const CallOrigin& origin) const;

  // Whether the opener may open a URL: it must match one of the opener's URL patterns.
  bool opener_allows(std::string_view url) const;

  // The own permission that allows a command, or empty.
  std::string permission_of(std::string_view command) const;

  const acl::ResolvedAccessList& list() const { return list_; }

 private:
  acl::ResolvedAccessList list_;
};

// Glob match where "*" stands for any run of characters and "?" for one.
bool glob_matches(std::string_view pattern, std::string_view text);

std::string not_allowed_by_acl(std::string_view key);
// "Not allowed to open url " + url.
std::string opener_refusal(std::string_view url);

}  // namespace kiv
