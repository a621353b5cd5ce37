/*
 * Checks which commands the access list grants and how single calls are judged against it. Some
 * tests read the list of AccessAuthority::generated(); others build a fresh one through
 * resolve_with, which loads the permission groups and the capability from JSON, edits the
 * capability's references and resolves them. Comparing lists resolved from different references
 * shows what one reference contributes. In both cases the allowed map leads from a command key to
 * its grants, and an AccessAuthority answers calls by key, window and origin.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/command_table.hpp"
#include "context/access_authority.hpp"

namespace kiv {
namespace {

// If the file cannot be opened the stream yields nothing, and Json::parse throws on empty input,
// so a wrong path fails at once instead of giving an empty list.
Json read_acl_file(const std::string& name) {
  std::ifstream in(std::string(KIV_ACL_DIR) + "/" + name);
  return Json::parse(in);
}

// The access list resolved from the files with the capability's references changed.
acl::ResolvedAccessList resolve_with(const std::function<void(std::vector<std::string>&)>& edit) {
  auto groups = acl::load_groups(read_acl_file("app-permissions.json"), read_acl_file("platform-permissions.json"));
  auto capability = acl::load_capability(read_acl_file("capabilities/main.json"));
  EXPECT_TRUE(groups && capability);
  // The edit must come before resolving, which is where the references are turned into grants. The
  // capability is loaded anew on each call, so one test's edit cannot reach another.
  edit(capability->permissions);
  auto list = acl::resolve_access_list(*groups, {*capability});
  EXPECT_TRUE(list) << list.error();
  return *list;
}

// A key with no entry counts as 0 grants, so callers need not look it up first.
std::size_t grant_count(const acl::ResolvedAccessList& list, const std::string& key) {
  const auto found = list.allowed.find(key);
  return found == list.allowed.end() ? 0 : found->second.size();
}

TEST(AccessList, GrantsTheOwnCommandsAndThePlatformOperations) {
  const auto& list = AccessAuthority::generated().list();
  EXPECT_TRUE(list.own_commands_guarded);
  EXPECT_TRUE(list.denied.empty());
  // This counts distinct keys: the 2 + 1 + 164 = 167 own commands below and the 109 platform
  // operations that the group table adds up to. Granting one more command or operation means
  // changing this total and the matching table.
  EXPECT_EQ(list.allowed.size(), 276u);

  std::map<std::string, int> per_permission;
  std::set<std::string> own;
  for (const auto& [command, permission] : list.command_permissions) {
    ++per_permission[permission];
    own.insert(command);
  }
  EXPECT_EQ(per_permission, (std::map<std::string, int>{{"allow-delivery-file-actions", 2},
                                                        {"allow-describe-local-files", 1},
                                                        {"allow-existing-app-commands", 164}}));
  std::set<std::string> table;
  for (const auto& spec : command_table()) table.insert(std::string(spec.name));
  // Comparing whole sets works in both directions: a command in the table without a permission
  // fails, and so does a permission for a command that the table lacks.
  EXPECT_EQ(own, table);
  for (const auto& command : own) EXPECT_EQ(grant_count(list, command), 1u) << command;

  std::map<std::string, int> platform_by_group;
  for (const auto& [key, grants] : list.allowed) {
    // Platform keys read "plugin:group|operation", and 7 is the length of "plugin:". In
    // "plugin:event|emit" the bar is at 12, so 12 - 7 = 5 characters give "event".
    if (key.starts_with("plugin:")) ++platform_by_group[key.substr(7, key.find('|') - 7)];
  }
  EXPECT_EQ(platform_by_group, (std::map<std::string, int>{{"app", 8},        {"dialog", 3},  {"event", 4},
                                                           {"global-shortcut", 3}, {"image", 5}, {"menu", 22},
                                                           {"opener", 2},     {"path", 8},    {"resources", 1},
                                                           {"tray", 12},      {"webview", 4}, {"window", 37}}));
  // An operation granted by several permissions keeps one entry for each, so removing one
  // reference need not take the operation away.
  const std::map<std::string, std::size_t> repeated = {{"plugin:event|emit", 2},   {"plugin:event|emit_to", 2},
                                                       {"plugin:event|listen", 3}, {"plugin:event|unlisten", 3},
                                                       {"plugin:window|is_maximized", 2}};
  for (const auto& [key, count] : repeated) EXPECT_EQ(grant_count(list, key), count) << key;
}

TEST(AccessList, ChecksEveryCallByKeyWindowAndOrigin) {
  const auto& authority = AccessAuthority::generated();
  const CallOrigin own{true, {}};
  const CallOrigin foreign{false, "https://evil.example/"};
  // The first rows change one thing at a time: set_ui_locale passes from main and quick-kiv, then
  // fails from another window and from a foreign origin. Keys must match exactly, so a capital
  // letter or hyphens in place of underscores are refused. The platform operations near the end
  // are refused for want of a grant, with the same message as an unknown name.
  const struct {
    std::string key;
    std::string window;
    CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"set_ui_locale", "main", own, true},
      {"set_ui_locale", "quick-kiv", own, true},
      {"set_ui_locale", "other", own, false},
      {"set_ui_locale", "main", foreign, false},
      {"describe_local_files", "quick-kiv", own, true},
      {"open_local_delivery_file", "main", foreign, false},
      {"plugin:window|start_dragging", "main", own, true},
      {"plugin:window|start_dragging", "quick-kiv", foreign, false},
      {"plugin:global-shortcut|register", "quick-kiv", own, true},
      {"plugin:app|webkitgtk_version", "main", own, true},
      {"Set_ui_locale", "main", own, false},
      {"set-ui-locale", "main", own, false},
      {"not_a_command", "main", own, false},
      {"plugin:window|toggle_maximize", "main", own, false},
      {"plugin:window|create", "main", own, false},
      {"plugin:window|set_title", "main", own, false},
      {"plugin:window|center", "main", own, false},
      {"plugin:webview|print", "main", own, false},
      {"plugin:opener|open_path", "main", own, false},
      {"plugin:updater|check", "main", own, false},
      {"plugin:deep-link|get_current", "main", own, false},
      {"plugin:global-shortcut|register_all", "main", own, false},
  };
  for (const auto& c : cases) {
    // The same label fills the second and the third argument, so these rows cannot tell which of
    // the two decided the result.
    const auto result = authority.check(c.key, c.window, c.window, c.origin);
    EXPECT_EQ(result.has_value(), c.allowed) << c.key << " from " << c.window;
    if (!c.allowed) {
      // The refusal names the key alone; neither the window nor the origin appears in it.
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(AccessList, OpenerScopeAllowsOnlyWebMailAndPhoneLinks) {
  const auto& authority = AccessAuthority::generated();
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"mailto:team@example.com", true}, {"tel:+123", true},          {"http://example.com", true},
      {"https://example.com/a?b", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},    {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(authority.opener_allows(c.url), c.allowed) << c.url;
  EXPECT_EQ(opener_refusal("file:///x"), "Not allowed to open url file:///x");
}

TEST(AccessList, ResolvesReferencesOfTheCapability) {
  // Makes an edit for resolve_with. The inner lambda copies the text, since a reference to the
  // parameter would dangle once this one returns.
  const auto without = [](std::string reference) {
    return [reference](std::vector<std::string>& refs) { std::erase(refs, reference); };
  };
  const auto no_listen = resolve_with(without("core:event:allow-listen"));
  // The full capability gives listen three grants; two come by other references and keep it
  // allowed.
  EXPECT_EQ(grant_count(no_listen, "plugin:event|listen"), 2u);

  const auto full = resolve_with([](auto&) {});
  const auto no_default = resolve_with(without("core:default"));
  // Collects the keys that vanish altogether. One that merely has fewer grants is still allowed
  // and is not counted.
  std::set<std::string> lost;
  for (const auto& [key, grants] : full.allowed) {
    if (!no_default.allowed.contains(key)) lost.insert(key);
  }
  EXPECT_EQ(lost.size(), 92u - 5u);  // the four event operations and is_maximized stay granted
  EXPECT_TRUE(no_default.allowed.contains("plugin:window|is_maximized"));
  EXPECT_TRUE(no_default.allowed.contains("plugin:event|emit_to"));

  // Asking and confirming are message dialogs; denying one denies message as a whole.
  const auto ask = resolve_with([](auto& refs) { refs = {"dialog:allow-ask"}; });
  EXPECT_EQ(grant_count(ask, "plugin:dialog|message"), 1u);
  // The denial is added to the existing references instead of replacing them, so the checks below
  // show that it takes message away and leaves open granted.
  const auto deny_ask = resolve_with([](auto& refs) { refs.push_back("dialog:deny-ask"); });
  AccessAuthority denying(deny_ask);
  EXPECT_FALSE(denying.check("plugin:dialog|message", "main", "main", {}).has_value());
  EXPECT_TRUE(denying.check("plugin:dialog|open", "main", "main", {}).has_value());

  // Nothing but the opener's patterns comes from its default set.
  const auto opener = resolve_with([](auto& refs) { refs = {"opener:allow-default-urls"}; });
  EXPECT_TRUE(opener.allowed.empty());
  EXPECT_EQ(opener.global_scopes.at("opener").allow.size(), 4u);
  // A reference can resolve without error and still grant nothing: shortcut operations need
  // references of their own beyond this default.
  const auto shortcut = resolve_with([](auto& refs) { refs = {"global-shortcut:default"}; });
  EXPECT_TRUE(shortcut.allowed.empty());

  auto groups = acl::load_groups(read_acl_file("app-permissions.json"), read_acl_file("platform-permissions.json"));
  // A reference to a permission that does not exist fails the whole resolution instead of being
  // passed over, so a misspelt name cannot quietly lose a grant.
  EXPECT_FALSE(acl::resolve_access_list(*groups, {acl::Capability{{"main"}, {}, true, {"core:window:allow-fly"}}}));
}

TEST(Glob, MatchesStarsAndSingleCharacters) {
  // The pattern must cover the whole text, so "main" does not match "main2". "?" takes exactly one
  // character and "*" any run, even an empty one: in "a?c*" against "abcdef" they take "b" and
  // "def".
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_TRUE(glob_matches("quick-*", "quick-kiv"));
  EXPECT_TRUE(glob_matches("a?c*", "abcdef"));
  EXPECT_FALSE(glob_matches("https://*", "http://x"));
  EXPECT_TRUE(glob_matches("*", ""));
}

}  // namespace
}  // namespace kiv
