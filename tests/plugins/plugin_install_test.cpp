/*
 * Runs plugin installation, update and removal against the fixture's plugin home and compares what
 * is left on disk. The PluginInstall tests build source folders or bare git repositories with
 * fixture helpers, call the function under test on root(), and then look at the registry text, the
 * folders under plugins() and leftover staging folders. The commands git received are read back
 * from a log, so their order and options are checked too. Failures in the middle of an operation
 * come from the fault observer, which stays set after the call and has to be cleared before the
 * next step.
 */
#include "plugins/plugin_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <thread>

#include "backend/fake_keyring.hpp"
#include "platform/fs_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "plugins/plugin_command_body.hpp"
#include "plugins/plugin_fault_points.hpp"
#include "plugins/plugin_fixture.hpp"
#include "plugins/plugin_settings.hpp"
#include "plugins/plugin_source.hpp"

namespace kiv {
namespace {

using testing::read_file;

// Adds the two snapshots that tests take before and after a call, so that a refused operation can
// be shown to have changed neither the registry nor the folders.
class PluginInstall : public testing::PluginHome {
 protected:
  // Serves the removals in which no secret was stored; the test that stores one passes a
  // protection backed by a fake keyring instead.
  OwnerOnlyFileProtection clear_;

  // A missing plugins.json reads as empty text, which differs from the "[]" that remains after the
  // last plugin is removed. Comparing raw text also catches a file that was merely reformatted.
  std::string registry_text() const {
    std::error_code error;
    return std::filesystem::exists(root() / "plugins.json", error) ? read_file(root() / "plugins.json") : "";
  }
  // The existence test comes first so that an absent plugins folder counts as an empty set instead
  // of being listed.
  std::set<std::string> plugin_names() const {
    std::error_code error;
    return std::filesystem::exists(plugins(), error) ? testing::names_in(plugins()) : std::set<std::string>{};
  }
};

// Success becomes text as well: an unexpected success for alpha gives "installed alpha", which
// fails the comparison readably, where calling error() on a result that holds a value would be
// undefined.
std::string error_of(const std::expected<PluginRecord, std::string>& result) {
  return result ? "installed " + result->name : result.error();
}

TEST(PluginSource, ClassifiesEachText) {
  const struct {
    const char* text;
    // Holds either the kind's name or the full error text, so accepted and refused sources share
    // one table.
    const char* result;
  } cases[] = {
      {"/srv/plugins/p", "local"},
      {"https://example.com/p.git", "git"},
      {"ssh://git@example.com/p.git", "git"},
      {"file:///srv/p.git", "git"},
      {"git@example.com:owner/p.git", "git"},
      {"http://example.com/p.git", "Unsupported plugin git URL"},
      {"https://user@example.com/p.git", "Unsupported plugin git URL"},
      {"https://example.com/p.git?x=1", "Unsupported plugin git URL"},
      {"https://example.com/p.git?", "Unsupported plugin git URL"},
      {"https://example.com/p.git#main", "Unsupported plugin git URL"},
      {"ssh://git:pw@example.com/p.git", "Unsupported plugin git URL"},
      {"c:plugins", "Unsupported plugin git URL"},
      {"ftp://example.com/p", "Unsupported plugin git URL"},
      {"relative/folder", "Expected an absolute directory or git URL"},
      {"git@example.com", "Expected an absolute directory or git URL"},
      {"git@exa mple.com:p.git", "Expected an absolute directory or git URL"},
      {"https://exa mple.com/p.git", "Expected an absolute directory or git URL"},
  };
  for (const auto& c : cases) {
    const auto kind = classify_plugin_source(c.text);
    EXPECT_EQ(kind ? std::string(plugin_source_kind_name(*kind)) : kind.error(), c.result) << c.text;
  }
}

// The last row breaks path, ref and name at once and expects the path message, which pins down
// that the path is tested before the other two.
TEST(PluginSource, TestsEachLocationField) {
  // An argument of {} leaves the field absent, which is accepted, while "" is a present but empty
  // value and is refused.
  const auto location = [](std::optional<std::string> path, std::optional<std::string> ref,
                           std::optional<std::string> sha, std::optional<std::string> name) {
    return PluginLocation{std::move(path), std::move(ref), std::move(sha), std::move(name)};
  };
  // A sha needs exactly 40 hexadecimal digits, and capitals count. The refused rows miss this in
  // two ways: 39 digits are too short, and 39 digits plus "g" have the right length but a wrong
  // character.
  const std::string sha40(40, 'A');
  // Two rows reach beyond ASCII: in UTF-8 the bytes C2 85 are the control character U+0085 and E3
  // 80 80 are the wide space U+3000, so a check of single ASCII characters would miss both.
  const struct {
    PluginLocation location;
    const char* error;  // empty: accepted
  } cases[] = {
      {location("plugins/alpha", "v1.0", sha40, "alpha"), ""},
      {location("a//b", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("/a", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a/", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a/./b", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a/../b", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a:b", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a\\b", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("a\xC2\x85", {}, {}, {}), "Invalid marketplace plugin path"},
      {location("", {}, {}, {}), "Invalid marketplace plugin path"},
      {location({}, "-x", {}, {}), "Invalid marketplace git ref"},
      {location({}, "a b", {}, {}), "Invalid marketplace git ref"},
      {location({}, "a\xE3\x80\x80", {}, {}), "Invalid marketplace git ref"},
      {location({}, "", {}, {}), "Invalid marketplace git ref"},
      {location({}, {}, std::string(39, 'a'), {}), "Invalid marketplace git sha"},
      {location({}, {}, std::string(39, 'a') + "g", {}), "Invalid marketplace git sha"},
      {location({}, {}, {}, "kiv"), "Invalid or reserved plugin name"},
      {location("a//b", "-x", {}, "kiv"), "Invalid marketplace plugin path"},
  };
  for (const auto& c : cases) {
    const auto checked = check_plugin_location(c.location);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

// An empty git log shows that the source is tested before any command runs, and empty leftovers
// show that no staging folder stays behind.
TEST_F(PluginInstall, RefusedSourcesNeverStartGit) {
  for (const char* source : {"http://example.com/p.git", "relative/path", "https://u@example.com/p.git"}) {
    const auto result = install_plugin(root(), source, std::nullopt, {});
    EXPECT_FALSE(result) << source;
  }
  // This path is absolute, so it is not refused for its kind; the ".." inside it is what brings
  // the separate path message.
  const auto result = install_plugin(root(), "/a/../b", std::nullopt, {});
  EXPECT_EQ(error_of(result), "Invalid plugin source path");
  EXPECT_TRUE(git_log_lines().empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PluginInstall, InstallsALocalWorkingCopyWithoutItsGitFolder) {
  const auto source = plugin_folder(scratch("alpha"), "alpha",
                                    {{"version", "1.0.0"}, {"description", "Draws"}, {"author", {{"name", "Ann"}}},
                                     {"unknownKey", 1}, {"category", "art"}});
  // Only the .git at the top of the source is left out of the copy. This one lies deeper and must
  // arrive unchanged, as the read of the same file further down checks.
  write(source / "vendor" / ".git" / "HEAD", "nested\n");
  run_git(source, "init -q");
  run_git(source, "add -A");
  run_git(source, "commit -q -m first");
  const std::string head = run_git(source, "rev-parse HEAD");

  const auto record = install_plugin(root(), source.string(), std::nullopt, {});
  ASSERT_TRUE(record) << record.error();
  // The whole file is compared, so key order, indentation and nulls all count. displayName is
  // missing from the manifest and is written as null, unknownKey is listed under skipped, and a
  // new plugin starts enabled but with mcpConfirmed and hooksEnabled false.
  EXPECT_EQ(registry_text(),
            "[\n  {\n    \"name\": \"alpha\",\n    \"source\": \"" + source.string() +
                "\",\n    \"sourceKind\": \"local\",\n    \"format\": \"claude\",\n    \"version\": \"1.0.0\",\n"
                "    \"commit\": \"" + head +
                "\",\n    \"description\": \"Draws\",\n    \"displayName\": null,\n    \"category\": \"art\",\n"
                "    \"author\": {\n      \"name\": \"Ann\"\n    },\n    \"enabled\": true,\n"
                "    \"mcpConfirmed\": false,\n    \"hooksEnabled\": false,\n    \"env\": {},\n"
                "    \"skipped\": [\n      \"unknownKey\"\n    ]\n  }\n]");
  const auto installed = plugins() / "alpha";
  EXPECT_EQ(testing::names_in(installed), (std::set<std::string>{".claude-plugin", "skills", "vendor"}));
  EXPECT_EQ(read_file(installed / "vendor" / ".git" / "HEAD"), "nested\n");
  // The installed manifest is a rewritten one: its keys are sorted and unknownKey is gone.
  EXPECT_EQ(read_file(installed / ".claude-plugin" / "plugin.json"),
            "{\n  \"author\": {\n    \"name\": \"Ann\"\n  },\n  \"category\": \"art\",\n  \"description\": \"Draws\",\n"
            "  \"name\": \"alpha\",\n  \"version\": \"1.0.0\"\n}");
  EXPECT_TRUE(leftovers().empty());
  // The set-up's run_git calls do not show up in this log, so the single line is the installer's
  // own. Its prefix turns off terminal prompts, points the hooks path at nothing and forbids the
  // ext transport.
  EXPECT_EQ(git_log_lines(), (std::vector<std::string>{
                                 "GIT_TERMINAL_PROMPT=0 -c core.hooksPath= -c protocol.ext.allow=never rev-parse HEAD"}));
}

// Neither a folder outside version control nor a missing git program is an error for a local
// source; the record just has no commit.
TEST_F(PluginInstall, RecordsNoCommitForAPlainFolderOrWithoutGit) {
  const auto plain = plugin_folder(scratch("plain"), "plain");
  const auto record = install_plugin(root(), plain.string(), std::nullopt, {});
  ASSERT_TRUE(record) << record.error();
  EXPECT_FALSE(record->commit);

  const auto tracked = plugin_folder(scratch("tracked"), "tracked");
  run_git(tracked, "init -q");
  run_git(tracked, "add -A");
  run_git(tracked, "commit -q -m first");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("PATH");
  // With this one folder as the whole PATH, git cannot be found. The change has to follow the
  // run_git calls, which need the real PATH.
  setenv("PATH", (home_dir_ / "empty").c_str(), 1);
  const auto without_git = install_plugin(root(), tracked.string(), std::nullopt, {});
  // Put back before the assertion, because ASSERT_TRUE leaves the test on failure and the tests
  // after it would then run with the changed PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(without_git) << without_git.error();
  EXPECT_FALSE(without_git->commit);
}

// Since each refused row must leave everything as it was, all rows can share one set-up and one
// pair of snapshots.
TEST_F(PluginInstall, FailedLocalInstallationsChangeNothing) {
  const auto alpha = plugin_folder(scratch("alpha"), "alpha");
  ASSERT_TRUE(install_plugin(root(), alpha.string(), std::nullopt, {}));
  const auto linked = plugin_folder(scratch("linked"), "linked");
  std::filesystem::create_symlink(alpha / "skills", linked / "more");
  const auto stray = plugin_folder(scratch("stray"), "stray");
  // Makes a folder that no registry entry owns, so the name clash has to be found on disk and not
  // just in the registry.
  std::filesystem::create_directories(plugins() / "stray");
  const auto beta = plugin_folder(scratch("beta"), "beta");
  // A well-formed plugin that is refused purely for its place, because it already lies inside the
  // plugins folder.
  const auto nested_plugins = plugin_folder(plugins() / "nested", "nested");

  // Location values stand in the order path, ref, sha, name. beta itself is a valid plugin, so its
  // three rows fail through the location alone: a ref on a local source, a name that differs from
  // the manifest, and a subfolder that does not exist.
  const struct {
    std::string source;
    PluginLocation location;
    std::string error;
  } cases[] = {
      {scratch("alpha").string() + "/../alpha", {}, "Invalid plugin source path"},
      {scratch("missing").string(), {}, "No such file or directory (os error 2)"},
      {nested_plugins.string(), {}, "Invalid plugin source directory"},
      {root().string(), {}, "Invalid plugin source directory"},
      {home_path_.string(), {}, "Invalid plugin source directory"},
      {beta.string(), {std::nullopt, "main", std::nullopt, std::nullopt}, "Git pin requires a git source"},
      {linked.string(), {}, "Refusing linked path: " + (linked / "more").string()},
      {alpha.string(), {}, "Plugin is already installed"},
      {stray.string(), {}, "Unregistered plugin directory already exists"},
      {beta.string(), {std::nullopt, std::nullopt, std::nullopt, "gamma"}, "Marketplace plugin name does not match manifest"},
      {beta.string(), {"skills/none", std::nullopt, std::nullopt, std::nullopt}, "Marketplace plugin directory is missing"},
  };
  // Taken after the set-up is complete, since the stray and nested folders already belong to the
  // names that must stay the same.
  const auto registry_before = registry_text();
  const auto names_before = plugin_names();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(install_plugin(root(), c.source, std::nullopt, c.location)), c.error) << c.source;
    EXPECT_EQ(registry_text(), registry_before) << c.source;
    EXPECT_EQ(plugin_names(), names_before) << c.source;
  }
}

// The history has three commits that can be told apart by manifest version: "1" is tagged v1,
// "feature" sits on a branch, and "2" is the tip of main.
TEST_F(PluginInstall, InstallsFromGitAtEachKindOfPin) {
  const auto work = plugin_folder(scratch("repo"), "alpha", {{"version", "1"}});
  const auto url = bare_repository("alpha", work);
  const std::string first = run_git(work, "rev-parse HEAD");
  run_git(work, "tag v1");
  // The installer clones the bare repository, so the tag must be pushed there; a tag that exists
  // just in the working copy would not be found.
  run_git(work, "push -q origin v1");
  run_git(work, "checkout -q -b feature");
  plugin_folder(work, "alpha", {{"version", "feature"}});
  run_git(work, "commit -q -am feature");
  run_git(work, "push -q origin feature");
  const std::string feature = run_git(work, "rev-parse HEAD");
  run_git(work, "checkout -q main");
  plugin_folder(work, "alpha", {{"version", "2"}});
  commit_all(work, "second");
  const std::string second = run_git(work, "rev-parse HEAD");
  // The same sha in capitals still has to resolve to the first commit. The record is expected to
  // hold the lower-case form, so it cannot simply copy the pin.
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The set-up's own checkouts ran the hooks of .gitconfig; the installs must run none.
  std::filesystem::remove(marker());

  // The last row gives both a ref and a sha. The sha wins: the result is version "1" at the first
  // commit, not "feature".
  const struct {
    PluginLocation location;
    std::string version;
    std::string commit;
  } cases[] = {
      {{}, "2", second},
      {{std::nullopt, "v1", std::nullopt, std::nullopt}, "1", first},
      {{std::nullopt, "origin/feature", std::nullopt, std::nullopt}, "feature", feature},
      {{std::nullopt, "origin/feature", upper, std::nullopt}, "1", first},
  };
  for (const auto& c : cases) {
    // Starts the log afresh for each row, so that lines[0] is this row's clone and the line counts
    // below hold.
    std::filesystem::remove(git_log());
    const auto record = install_plugin(root(), url, std::nullopt, c.location);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->version, c.version);
    EXPECT_EQ(record->commit, c.commit);
    EXPECT_EQ(record->sourceKind, "git");
    EXPECT_EQ(record->source, url);
    const auto lines = git_log_lines();
    const std::string fixed = "GIT_TERMINAL_PROMPT=0 -c core.hooksPath= -c protocol.ext.allow=never ";
    ASSERT_GE(lines.size(), 2u);
    // The part of the staging folder's name after ".install-" is not known in advance, so the line
    // is checked by its start here and by its end below.
    EXPECT_TRUE(lines[0].starts_with(fixed + "clone --no-local -- " + url + " " + plugins().string() + "/.install-"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("/clone")) << lines[0];
    // Prefers the sha to the ref, as the installer must. A pin adds two commands to the clone and
    // the final rev-parse: one resolves it, with ^{commit} turning a tag into the commit it points
    // to, and one checks out that commit detached. This makes four lines instead of two.
    if (const auto& pin = c.location.gitSha ? c.location.gitSha : c.location.gitRef) {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[1], fixed + "rev-parse --verify " + *pin + "^{commit}");
      EXPECT_EQ(lines[2], fixed + "checkout --detach " + c.commit);
    } else {
      ASSERT_EQ(lines.size(), 2u);
    }
    EXPECT_EQ(lines.back(), fixed + "rev-parse HEAD");
    // The next row installs the same name, which would be refused as already installed if alpha
    // stayed.
    ASSERT_TRUE(remove_plugin(root(), clear_, "alpha"));
  }
  EXPECT_FALSE(std::filesystem::exists(marker())) << "a git hook ran";
  EXPECT_TRUE(leftovers().empty());
}

// The repository holds two plugins side by side; the path selects one, and the other must not
// appear in the plugins folder.
TEST_F(PluginInstall, InstallsOnePluginOfAMarketplaceRepository) {
  const auto work = scratch("market");
  plugin_folder(work / "plugins" / "alpha", "alpha");
  plugin_folder(work / "plugins" / "beta", "beta");
  const auto url = bare_repository("market", work);

  const auto record = install_plugin(root(), url, std::nullopt, {"plugins/beta", std::nullopt, std::nullopt, "beta"});
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->location.pluginPath, "plugins/beta");
  EXPECT_EQ(record->location.expectedName, "beta");
  EXPECT_TRUE(std::filesystem::exists(plugins() / "beta" / "skills" / "draw" / "SKILL.md"));

  const auto before = registry_text();
  // Both locations are well formed and pass the field checks, so these failures arise from the
  // repository's content and must still leave the registry and beta as they were.
  EXPECT_EQ(error_of(install_plugin(root(), url, std::nullopt, {"plugins/gamma", std::nullopt, std::nullopt, std::nullopt})),
            "Marketplace plugin directory is missing");
  EXPECT_EQ(error_of(install_plugin(root(), url, std::nullopt, {std::nullopt, "no-such-tag", std::nullopt, std::nullopt})),
            "Plugin git operation failed");
  EXPECT_EQ(registry_text(), before);
  EXPECT_EQ(plugin_names(), (std::set<std::string>{"beta"}));
}

TEST_F(PluginInstall, UpdateKeepsTheUsersSettingsAndRecordsTheNewCommit) {
  // A plugin installed ahead of alpha makes the position visible: alpha is record 1 and has to be
  // found at 1 again after the update, not moved or added twice.
  const auto first_work = plugin_folder(scratch("first"), "first");
  ASSERT_TRUE(install_plugin(root(), first_work.string(), std::nullopt, {}));
  const auto work = plugin_folder(scratch("repo"), "alpha", {{"version", "1"}});
  const auto url = bare_repository("alpha", work);
  ASSERT_TRUE(install_plugin(root(), url, std::nullopt, {}));
  auto records = *load_plugin_registry(root());
  // All four settings are given values that differ from those of a new installation, so the checks
  // below can tell a kept setting from a reset one.
  records[1].enabled = false;
  records[1].mcpConfirmed = true;
  records[1].hooksEnabled = true;
  records[1].env = {{"API_KEY", "stored"}};
  ASSERT_TRUE(save_plugin_registry(root(), records));

  plugin_folder(work, "alpha", {{"version", "2"}});
  commit_all(work, "second");
  const auto updated = update_plugin(root(), "alpha");
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->version, "2");
  EXPECT_EQ(updated->commit, run_git(work, "rev-parse HEAD"));
  // The disabled state and the environment outlast the update, but both approvals fall back to
  // false although they were saved as true, so they do not carry over to the new version.
  EXPECT_FALSE(updated->enabled);
  EXPECT_FALSE(updated->mcpConfirmed);
  EXPECT_FALSE(updated->hooksEnabled);
  EXPECT_EQ(updated->env, (std::map<std::string, std::string>{{"API_KEY", "stored"}}));
  records = *load_plugin_registry(root());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].name, "alpha");
  EXPECT_EQ(read_file(plugins() / "alpha" / ".claude-plugin" / "plugin.json"), "{\n  \"name\": \"alpha\",\n  \"version\": \"2\"\n}");
  EXPECT_TRUE(leftovers().empty());

  // A save that fails puts the old folder and file back byte for byte.
  plugin_folder(work, "alpha", {{"version", "3"}});
  commit_all(work, "third");
  const auto file_before = registry_text();
  // Fails the registry save alone; returning nullopt lets the other steps go ahead, so the new
  // folder has to be undone and not just never put in place.
  set_plugin_fault_observer([](std::string_view point) -> std::optional<std::string> {
    return point == "registry-save" ? std::optional<std::string>("disk full") : std::nullopt;
  });
  const auto failed = update_plugin(root(), "alpha");
  // Cleared at once, because the update to the renamed manifest below has to reach its own error
  // and not this one.
  set_plugin_fault_observer(nullptr);
  EXPECT_EQ(error_of(failed), "disk full");
  EXPECT_EQ(registry_text(), file_before);
  EXPECT_EQ(read_file(plugins() / "alpha" / ".claude-plugin" / "plugin.json"), "{\n  \"name\": \"alpha\",\n  \"version\": \"2\"\n}");
  EXPECT_TRUE(leftovers().empty());

  // A renamed manifest is refused.
  plugin_folder(work, "omega");
  commit_all(work, "renamed");
  EXPECT_EQ(error_of(update_plugin(root(), "alpha")), "Plugin update changed its name");
  EXPECT_EQ(registry_text(), file_before);
}

// When the folder is gone, update and removal both report the missing path and leave the registry
// as it is; neither drops the entry by itself.
TEST_F(PluginInstall, AFolderDeletedByHandKeepsItsEntry) {
  const auto alpha = plugin_folder(scratch("alpha"), "alpha");
  ASSERT_TRUE(install_plugin(root(), alpha.string(), std::nullopt, {}));
  std::filesystem::remove_all(plugins() / "alpha");
  const auto before = registry_text();
  EXPECT_EQ(error_of(update_plugin(root(), "alpha")), "No such file or directory (os error 2)");
  const auto removed = remove_plugin(root(), clear_, "alpha");
  EXPECT_EQ(removed ? std::string() : removed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(registry_text(), before);
  EXPECT_TRUE(leftovers().empty());

  // The capital letter breaks the name rule, which is tested before the lookup; beta is a valid
  // name and so gets as far as being reported as not installed.
  EXPECT_EQ(remove_plugin(root(), clear_, "Alpha").error(), "Invalid or reserved plugin name");
  EXPECT_EQ(remove_plugin(root(), clear_, "beta").error(), "Plugin is not installed");
}

// First a removal whose save fails must bring the folder back, then one that succeeds must also
// clear the stored secret.
TEST_F(PluginInstall, RemovalTakesFolderAndRecordAndRestoresBothOnAFailedSave) {
  const auto alpha = plugin_folder(scratch("alpha"), "alpha");
  ASSERT_TRUE(install_plugin(root(), alpha.string(), std::nullopt, {}));
  const auto before = registry_text();
  set_plugin_fault_observer([](std::string_view point) -> std::optional<std::string> {
    return point == "registry-save" ? std::optional<std::string>("disk full") : std::nullopt;
  });
  const auto failed = remove_plugin(root(), clear_, "alpha");
  set_plugin_fault_observer(nullptr);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(registry_text(), before);
  EXPECT_TRUE(std::filesystem::exists(plugins() / "alpha" / ".claude-plugin" / "plugin.json"));

  // The removal below needs the same protection that stored the key, because it has to delete the
  // entry from this keyring as well as the record.
  auto keyring = std::make_shared<testing::FakeKeyring>();
  auto protection = testing::fake_keyring_protection(keyring);
  ASSERT_TRUE(set_plugin_env(root(), *protection, "alpha", "API_KEY", "sk-secret"));
  ASSERT_EQ(keyring->entries.size(), 1u);
  ASSERT_TRUE(remove_plugin(root(), *protection, "alpha"));
  EXPECT_EQ(registry_text(), "[]");
  EXPECT_TRUE(plugin_names().empty());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(keyring->entries.empty());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Processes whose command line mentions the text.
std::vector<std::string> processes_mentioning(const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    // Entries of /proc that are not processes, and processes that have just ended, give an empty
    // string here and so match nothing.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    // The kernel separates the arguments with NUL bytes; spaces make a match readable in a failure
    // message.
    std::ranges::replace(cmdline, '\0', ' ');
    // Leaves out command lines that contain "gtest", such as a test program started with a --gtest
    // option.
    if (cmdline.find(text) != std::string::npos && cmdline.find("gtest") == std::string::npos) found.push_back(cmdline);
  }
  return found;
}

// The server accepts connections but never answers, so the clone hangs until the two-second limit
// ends it. A second command sent meanwhile must wait for the lock, then run and succeed.
TEST_F(PluginInstall, AHungRemoteTimesOutWithoutHoldingOtherCommandsForever) {
  ChildSpec spec;
  spec.program = "node";
  // Port 0 lets the system choose a free port, which the script prints on one line for the test to
  // read.
  spec.args = {"-e",
               "require('net').createServer(() => {}).listen(0, '127.0.0.1', function () {"
               " console.log(this.address().port); });"};
  auto listener = ChildProcess::spawn(spec);
  ASSERT_TRUE(listener) << listener.error();
  std::string port;
  {
    // Reads one byte at a time up to the newline, because the server keeps running and waiting for
    // the end of its output would block.
    const auto out = (*listener)->take_stdout();
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') port += c;
  }
  ASSERT_FALSE(port.empty());

  // Two workers leave a thread free for the list, so a delay can come from the lock and not from a
  // full pool.
  asio::thread_pool pool(2);
  asio::io_context io;
  // Without this guard io.run() could return before the first coroutine is spawned, as the context
  // has no work yet.
  auto keep_running = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  // Each body takes the next number when it finishes, so the two stored values give the order.
  // They are atomic because the bodies run on pool threads.
  std::atomic<int> finished{0};
  std::atomic<int> install_done_at{0};
  std::atomic<int> list_done_at{0};
  const auto source = "https://127.0.0.1:" + port + "/p.git";
  auto install = asio::co_spawn(io,
                                run_plugin_body(pool, root(),
                                                [&](const std::filesystem::path& at) -> CommandResult {
                                                  auto record = install_plugin(at, source, std::nullopt, {},
                                                                               {std::chrono::seconds(2)});
                                                  install_done_at = ++finished;
                                                  if (!record) return command_error(record.error());
                                                  return plugin_record_reply(*record);
                                                }),
                                asio::use_future);
  // The list is sent once the clone runs, that is while the installation holds the lock.
  for (int waited = 0; waited < 1000 && git_log_lines().empty(); ++waited) {
    // Waits at most 1000 times 10 ms, about ten seconds. Without the wait the list might take the
    // lock first and finish as number 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(git_log_lines().empty());
  auto list = asio::co_spawn(io,
                             run_plugin_body(pool, root(),
                                             [&](const std::filesystem::path& at) -> CommandResult {
                                               list_done_at = ++finished;
                                               return load_plugin_registry(at) ? Json::array() : Json(nullptr);
                                             }),
                             asio::use_future);
  const auto listed = list.get();
  // The guard must go before the join, or run() would never return. After the join the
  // installation has finished too, so its future is ready.
  keep_running.reset();
  runner.join();
  const auto installed = install.get();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Plugin git operation failed");
  EXPECT_TRUE(listed);
  EXPECT_EQ(install_done_at, 1);
  EXPECT_EQ(list_done_at, 2);
  EXPECT_TRUE(leftovers().empty());
  // The clone's command line names its staging folder under plugins(), so a git process that
  // outlived the timeout would be found here. The listener's command line does not contain that
  // path.
  EXPECT_TRUE(processes_mentioning(plugins().string()).empty());
  (*listener)->kill_tree();
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Makes the named points fail with their own name as the text.
void fail_at(std::set<std::string> points) {
  // The set is moved into the observer, which outlives this call. It stays in force until the test
  // sets the observer to nullptr.
  set_plugin_fault_observer([points = std::move(points)](std::string_view point) -> std::optional<std::string> {
    if (points.contains(std::string(point))) return std::string(point) + " failed";
    return std::nullopt;
  });
}

// An update sets the old folder aside, renames the new one into place and saves the registry. The
// table breaks each step in turn, and with restore-rename it breaks the undoing as well.
TEST_F(PluginInstall, RollsBackEverySwapStepOrKeepsTheStagingFolderWhenItCannot) {
  const auto alpha = plugin_folder(scratch("alpha"), "alpha", {{"version", "1"}});
  ASSERT_TRUE(install_plugin(root(), alpha.string(), std::nullopt, {}));
  // The source is now ahead of the installed copy, so finding the version 1 manifest afterwards
  // proves that the old content is back and not just some alpha folder.
  plugin_folder(alpha, "alpha", {{"version", "2"}});
  const auto beta = plugin_folder(scratch("beta"), "beta");
  const auto manifest = plugins() / "alpha" / ".claude-plugin" / "plugin.json";
  const auto installed_manifest = read_file(manifest);
  const auto registry_before = registry_text();

  const struct {
    std::set<std::string> points;
    bool update;  // else a new installation of beta
    std::string error;
    // True where the restore fails too: the staging folder then holds the sole installed copy of
    // the old version, and clearing it away would lose that copy.
    bool staging_kept;
  } cases[] = {
      {{"set-aside-rename"}, true, "set-aside-rename failed", false},
      {{"swap-rename"}, true, "swap-rename failed", false},
      {{"swap-rename", "restore-rename"}, true, "Plugin rollback failed; previous contents retained in staging", true},
      {{"registry-save"}, true, "registry-save failed", false},
      {{"registry-save", "restore-rename"}, true, "Plugin rollback failed; previous contents retained in staging", true},
      {{"swap-rename"}, false, "swap-rename failed", false},
      {{"registry-save"}, false, "registry-save failed", false},
  };
  for (const auto& c : cases) {
    fail_at(c.points);
    const auto result = c.update ? update_plugin(root(), "alpha") : install_plugin(root(), beta.string(), std::nullopt, {});
    set_plugin_fault_observer(nullptr);
    EXPECT_EQ(error_of(result), c.error);
    EXPECT_EQ(registry_text(), registry_before) << c.error;
    EXPECT_FALSE(std::filesystem::exists(plugins() / "beta")) << c.error;
    const auto left = leftovers();
    EXPECT_EQ(left.size(), c.staging_kept ? 1u : 0u) << c.error;
    if (c.staging_kept) {
      // The replaced version waits in the staging folder for the user; put it back by hand.
      const auto kept = plugins() / left.front();
      EXPECT_EQ(read_file(kept / "previous" / ".claude-plugin" / "plugin.json"), installed_manifest);
      // The following rows update alpha again and need its folder in place; without this they
      // would fail for a different reason.
      std::filesystem::rename(kept / "previous", plugins() / "alpha");
      std::filesystem::remove_all(kept);
    }
    EXPECT_EQ(read_file(manifest), installed_manifest) << c.error;
  }

  // Removal follows the same rule: if the folder cannot be moved back it stays under "previous",
  // here in a folder whose name starts with ".tmp", and the registry still lists the plugin.
  fail_at({"registry-save", "restore-rename"});
  const auto removed = remove_plugin(root(), clear_, "alpha");
  set_plugin_fault_observer(nullptr);
  EXPECT_EQ(removed ? std::string() : removed.error(), "Plugin rollback failed; previous contents retained in staging");
  EXPECT_EQ(registry_text(), registry_before);
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_TRUE(leftovers().front().starts_with(".tmp"));
  EXPECT_TRUE(std::filesystem::exists(plugins() / leftovers().front() / "previous" / ".claude-plugin" / "plugin.json"));
}

}  // namespace
}  // namespace kiv
