/*
 * Decides from a resolved access list whether a window or webview may use a command and whether a
 * URL may be opened. check looks up the key's grants, and opener_allows reads the "opener" scope;
 * in both, a deny match outweighs an allow match and no match at all means refusal. The list is
 * set at construction and the const methods only read it, so answers do not change during an
 * authority's life.
 */
#include "context/access_authority.hpp"

#include <stdexcept>

#include "context/generated_access_list.hpp"

namespace kiv {
namespace {

bool grant_matches(const acl::Grant& grant, std::string_view window, std::string_view webview, const CallOrigin& origin) {
  // Every grant of this program is for local pages; a remote page never matches one.
  if (grant.local != origin.local) return false;
  // One match in either list is enough; a grant with both lists empty matches nothing.
  for (const auto& pattern : grant.windows) {
    if (glob_matches(pattern, window)) return true;
  }
  for (const auto& pattern : grant.webviews) {
    if (glob_matches(pattern, webview)) return true;
  }
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<acl::Grant>>& grants, std::string_view key,
                       std::string_view window, std::string_view webview, const CallOrigin& origin) {
  const auto found = grants.find(std::string(key));
  // A key without grants counts as no match, which check treats as not denied but also not
  // allowed.
  if (found == grants.end()) return false;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, window, webview, origin)) return true;
  }
  return false;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching restarts just after it. For
      // "a*c" and "abcc" the star first takes "b"; the first "c" then fits but leaves text over,
      // so the star grows to "bc" and the last "c" completes the match.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the text has ended means no match, apart from the stars skipped above.
  return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::string opener_refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

AccessAuthority::AccessAuthority(acl::ResolvedAccessList list) : list_(std::move(list)) {}

const AccessAuthority& AccessAuthority::generated() {
  // Built on the first call and shared from then on. If the list cannot be resolved the exception
  // leaves the static uninitialised, and the next call tries again.
  static const AccessAuthority authority = [] {
    auto list = acl::resolved_from_json(Json::parse(generated_access_list_json()));
    if (!list) throw std::logic_error(list.error());
    return AccessAuthority(std::move(*list));
  }();
  return authority;
}

std::expected<void, std::string> AccessAuthority::check(std::string_view key, std::string_view window,
                                                        std::string_view webview, const CallOrigin& origin) const {
  // Denied grants are asked first, and the caller gets the same message whether the key was denied
  // or simply never allowed.
  if (any_grant_matches(list_.denied, key, window, webview, origin) ||
      !any_grant_matches(list_.allowed, key, window, webview, origin)) {
    return std::unexpected(not_allowed_by_acl(key));
  }
  return {};
}

bool AccessAuthority::opener_allows(std::string_view url) const {
  const auto scope = list_.global_scopes.find("opener");
  if (scope == list_.global_scopes.end()) return false;
  const auto matches = [&](const std::vector<Json>& entries) {
    for (const auto& entry : entries) {
      // Entries without a "url" member are ignored, on the deny side as well as the allow side.
      if (entry.contains("url") && glob_matches(entry.at("url").get<std::string>(), url)) return true;
    }
    return false;
  };
  return !matches(scope->second.deny) && matches(scope->second.allow);
}

std::string AccessAuthority::permission_of(std::string_view command) const {
  const auto found = list_.command_permissions.find(std::string(command));
  // An unknown command gives an empty string, not an error.
  return found == list_.command_permissions.end() ? std::string() : found->second;
}

}  // namespace kiv
