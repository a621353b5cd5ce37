/*
 * Exercises the CEP panel's file checks and its status, install, uninstall and refresh actions on
 * real folders under a temporary home. The CepPanelFiles tests read a bundle id, a version and
 * hashes from a single folder. The CepPanelTest fixture writes a shipped panel into the program's
 * resources, and its tests then alter the installed copy, the older ae-cep-extension copy or the
 * environment and look at the answer and the disk. The last two use install hooks to stop an
 * install midway and to fix its clock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <set>
#include <mutex>
#include <thread>

#include "app/app_handle.hpp"
#include "runtime/cep_panel_files.hpp"
#include "runtime/cep_panel_install.hpp"
#include "support/panel_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::write_text_file;

class CepPanelTest : public ::testing::Test {
 protected:
  // home_ has to be declared before resources_ and app_, because members are initialized in
  // declaration order and both depend on its root. The extensions folder is only named here, not
  // created; the refresh test relies on its absence.
  CepPanelTest() : resources_(home_.root() / "program"), app_(resources_, nullptr, 2) {
    shipped_ = testing::write_shipped_panel(resources_);
    root_ = home_.root() / "home/AppData/Roaming/Adobe/CEP/extensions";
  }
  // The hooks are not tied to a fixture and may hold references to a test's local variables, so
  // they are cleared before another test can trigger them.
  ~CepPanelTest() override { set_cep_install_hooks({}); }

  // A failed action is recorded with its error text and yields a null Json, so the caller's own
  // checks then fail as well instead of reading an empty result.
  Json action(CepPanelAction what) {
    auto answer = run_cep_panel_action(app_, what);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }

  // The refresh's answer, or its error text.
  Json refreshed_value() {
    // Folding the flag and the error into one Json lets a test compare with true or false and
    // still see the error text when the refresh fails.
    auto refreshed = refresh_installed_cep_panel(app_);
    return refreshed ? Json(*refreshed) : Json(refreshed.error());
  }

  fs::path primary() const { return root_ / "com.dorvane.bundle"; }
  fs::path legacy() const { return root_ / "ae-cep-extension"; }

  // Names in the extensions folder that begin with a dot (staging and previous folders).
  std::vector<std::string> hidden_entries() const {
    // The error_code overload makes a missing extensions folder an empty list instead of an
    // exception.
    std::vector<std::string> hidden;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_, error)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(".")) hidden.push_back(name);
    }
    return hidden;
  }

  testing::ScopedTempHome home_;
  fs::path resources_;
  AppHandle app_;
  fs::path shipped_;
  fs::path root_;
};

TEST(CepPanelFiles, BundleIdIsReadFromTheFirstAttributeOnly) {
  testing::ScopedTempDir dir;
  struct Case {
    std::string manifest;
    std::optional<std::string> expected;
  };
  // The value may use either kind of quote, ends at the same kind and is trimmed; nothing left
  // after trimming means no id. The first mention of the name decides: in the comment row it has
  // no value, and the valid attribute after it is not tried.
  const std::vector<Case> cases = {
      {R"(<M ExtensionBundleId="com.dorvane.bundle">)", "com.dorvane.bundle"},
      {"<M ExtensionBundleId \t=\n '  com.spaced.id  '>", "com.spaced.id"},
      {R"(<M ExtensionBundleId="a'b">)", "a'b"},
      {R"(<M ExtensionBundleId="   ">)", std::nullopt},
      {R"(<M ExtensionBundleId="">)", std::nullopt},
      {R"(<M ExtensionBundleId="open)", std::nullopt},
      {R"(<M ExtensionBundleId=open>)", std::nullopt},
      {R"(<!-- ExtensionBundleId --> <M ExtensionBundleId="later.id">)", std::nullopt},
      {R"(<M Id="x">)", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text_file(dir.path() / "CSXS/manifest.xml", c.manifest);
    EXPECT_EQ(read_extension_bundle_id(dir.path()), c.expected) << c.manifest;
  }
  fs::remove(dir.path() / "CSXS/manifest.xml");
  // A missing manifest is treated like one without an id.
  EXPECT_EQ(read_extension_bundle_id(dir.path()), std::nullopt);
}

TEST(CepPanelFiles, VersionComesFromTheFirstMarkerLineWithTwoDoubleQuotes) {
  testing::ScopedTempDir dir;
  // A marker line without two double quotes is skipped, but an empty pair ends the search, so the
  // third script gives "" and not "9". Quotes before the marker do not count, and the value keeps
  // its spaces, unlike the bundle id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"const CEP_BRIDGE_VERSION = \"1.2.3\";\n", "1.2.3"},
      {"// CEP_BRIDGE_VERSION is set below\r\nconst CEP_BRIDGE_VERSION = \"2.0\";\r\n", "2.0"},
      {"var CEP_BRIDGE_VERSION = \"\";\nvar CEP_BRIDGE_VERSION = \"9\";\n", ""},
      {"var CEP_BRIDGE_VERSION = ' 1.0 ';\n", "unknown"},
      {"var \"x\" CEP_BRIDGE_VERSION = \" padded \"", " padded "},
      {"nothing here\n", "unknown"},
  };
  for (const auto& [script, expected] : cases) {
    write_text_file(dir.path() / "main.js", script);
    EXPECT_EQ(read_cep_bridge_version(dir.path()), expected) << script;
  }
  fs::remove(dir.path() / "main.js");
  EXPECT_EQ(read_cep_bridge_version(dir.path()), "unknown");
}

TEST(CepPanelFiles, HashesCoverThePanelFilesAndEveryFileBelowHostButNoLinks) {
  testing::ScopedTempDir dir;
  testing::write_fixture_panel(dir.path());
  // One link to a file and one to a folder, both inside the tree: following either would add keys
  // to the list below.
  fs::create_symlink(dir.path() / "host/session.jsx", dir.path() / "host/linked.jsx");
  fs::create_directory_symlink(dir.path() / "host/util", dir.path() / "host/linked-dir");
  fs::remove(dir.path() / "index.html");
  const Json hashes = hash_cep_panel_files(dir.path());
  std::vector<std::string> keys;
  for (const auto& [key, value] : hashes.items()) keys.push_back(key);
  // The list has to match completely and in sorted order. index.html is still in it although it
  // was removed, because the fixed panel files keep their key, while files below host are found by
  // walking the folder.
  EXPECT_EQ(keys, (std::vector<std::string>{"CSXS/manifest.xml", "host.jsx", "host/session.jsx",
                                            "host/util/layers.jsx", "index.html", "lib/CSInterface.js", "main.js"}));
  EXPECT_EQ(hashes["index.html"], "missing");
  // SHA-256 of "var session = {};\n".
  EXPECT_EQ(hashes["host/session.jsx"].get<std::string>().size(), 64u);
  // One missing panel file is enough for the check to fail, here index.html.
  EXPECT_FALSE(check_cep_panel_files(dir.path()));
}

TEST_F(CepPanelTest, InstalledCopyMatchesUnlessAFileThatMattersDiffers) {
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> apply;
    bool matches;
    bool exists;
  };
  // matches and exists answer different questions. main.js, the manifest, host.jsx and the shipped
  // files below host must be identical, whereas a changed index.html or CSInterface.js or an added
  // host file is tolerated. Of these changes, only losing host.jsx makes the panel count as not
  // installed.
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, true, true},
      {"index.html", [](const fs::path& p) { write_text_file(p / "index.html", "changed"); }, true, true},
      {"CSInterface", [](const fs::path& p) { write_text_file(p / "lib/CSInterface.js", "changed"); }, true, true},
      {"extra host file", [](const fs::path& p) { write_text_file(p / "host/extra.jsx", "x"); }, true, true},
      {"main.js", [](const fs::path& p) { write_text_file(p / "main.js", "changed"); }, false, true},
      {"manifest", [](const fs::path& p) { write_text_file(p / "CSXS/manifest.xml", "changed"); }, false, true},
      {"nested host file", [](const fs::path& p) { write_text_file(p / "host/util/layers.jsx", "changed"); }, false,
       true},
      {"host file gone", [](const fs::path& p) { fs::remove(p / "host/session.jsx"); }, false, true},
      {"host.jsx gone", [](const fs::path& p) { fs::remove(p / "host.jsx"); }, false, false},
  };
  for (const auto& c : cases) {
    // Starting from a fresh copy keeps one row's change from leaking into the next.
    fs::remove_all(primary());
    testing::write_fixture_panel(primary());
    c.apply(primary());
    const Json status = action(CepPanelAction::status);
    const Json& target = status["installedTargets"][0];
    EXPECT_EQ(target["matchesBundled"], c.matches) << c.change;
    EXPECT_EQ(target["exists"], c.exists) << c.change;
    EXPECT_EQ(status["installed"], c.exists) << c.change;
    EXPECT_EQ(status["installedHealthy"], c.matches) << c.change;
    EXPECT_EQ(status["action"], nullptr);
  }
  // This reads the state the last row left behind, so the row that removes host.jsx has to stay
  // last for the "missing" hash below.
  const Json status = action(CepPanelAction::status);
  EXPECT_EQ(status["installedTargets"][0]["hashes"]["host.jsx"], "missing");
  EXPECT_EQ(status["bundleId"], "com.dorvane.bundle");
  EXPECT_EQ(status["bundledVersion"], testing::kFixturePanelVersion);
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["source"], "Kiv.app bundled resource");
  EXPECT_EQ(status["updatePolicy"], "bundled-only");
  EXPECT_EQ(status["availableVersion"], nullptr);
  EXPECT_EQ(status["managedByBackend"], false);
  EXPECT_EQ(status["targetRoot"], root_.string());
  EXPECT_EQ(status["legacyDuplicates"], Json::array());
  EXPECT_FALSE(status.contains("bundledHealthy"));
}

TEST_F(CepPanelTest, InstallTwiceLeavesOneHealthyPanelAndUninstallKeepsThePrimaryRecord) {
  const Json first = action(CepPanelAction::install);
  EXPECT_EQ(first["action"], "installed");
  // The second install meets an existing folder and must replace it, leaving no staging or
  // previous folder behind.
  const Json second = action(CepPanelAction::install);
  EXPECT_EQ(second["installed"], true);
  EXPECT_EQ(second["installedHealthy"], true);
  EXPECT_EQ(second["installedVersion"], testing::kFixturePanelVersion);
  EXPECT_TRUE(fs::exists(primary() / "host/util/layers.jsx"));
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});

  const Json removed = action(CepPanelAction::uninstall);
  EXPECT_EQ(removed["action"], "uninstalled");
  EXPECT_EQ(removed["installed"], false);
  EXPECT_EQ(removed["installedHealthy"], false);
  // The primary target stays listed after removal, with exists false, so the answer still tells
  // where the panel would go.
  ASSERT_EQ(removed["installedTargets"].size(), 1u);
  EXPECT_EQ(removed["installedTargets"][0]["exists"], false);
  EXPECT_EQ(removed["installedTargets"][0]["path"], primary().string());
  EXPECT_FALSE(fs::exists(primary()));
  // Removing what is not there is no failure.
  EXPECT_EQ(action(CepPanelAction::uninstall)["installed"], false);
}

TEST_F(CepPanelTest, LegacyCopyWithTheSameBundleIdIsReportedReplacedAndRemovedOthersAreLeftAlone) {
  struct Case {
    std::optional<std::string> bundle_id;
    bool duplicate;
  };
  // The bundle id alone decides whether the older folder is a duplicate. A different id or an
  // absent manifest makes it somebody else's folder, which install and uninstall must leave as it
  // is.
  for (const Case& c : {Case{"com.dorvane.bundle", true}, Case{"com.other.bundle", false}, Case{std::nullopt, false}}) {
    fs::remove_all(root_);
    testing::write_fixture_panel(primary());
    testing::write_fixture_panel(legacy(), c.bundle_id.value_or("x"));
    if (!c.bundle_id) fs::remove(legacy() / "CSXS/manifest.xml");
    // The outdated script makes the copy differ from the shipped one and removes its version
    // marker, so a later replacement can be seen.
    write_text_file(legacy() / "main.js", "old");
    const std::string label = c.bundle_id.value_or("none");

    const Json status = action(CepPanelAction::status);
    EXPECT_EQ(status["installedTargets"].size(), c.duplicate ? 2u : 1u) << label;
    // A duplicate spoils the overall health even though the primary copy matches.
    EXPECT_EQ(status["installedHealthy"], !c.duplicate) << label;
    if (c.duplicate) {
      EXPECT_EQ(status["legacyDuplicates"], Json::array({legacy().string()}));
      EXPECT_EQ(status["installedTargets"][1]["legacyDuplicate"], true);
      EXPECT_EQ(status["installedTargets"][1]["matchesBundled"], false);
    }
    EXPECT_FALSE(status["installedTargets"][0].contains("legacyDuplicate"));

    const Json installed = action(CepPanelAction::install);
    EXPECT_EQ(installed["installedHealthy"], true) << label;
    // The old script reads as "unknown", so the versions agree only if install replaced the legacy
    // folder too.
    EXPECT_EQ(testing::kFixturePanelVersion == read_cep_bridge_version(legacy()), c.duplicate) << label;

    action(CepPanelAction::uninstall);
    EXPECT_FALSE(fs::exists(primary()));
    EXPECT_EQ(fs::exists(legacy()), !c.duplicate) << label;
  }
}

TEST_F(CepPanelTest, LinksAreNeitherCopiedNorFollowedWhenRemoving) {
  // A link in the shipped panel is not copied; an installed panel that is a link to a
  // folder elsewhere loses the link, never the folder's content.
  fs::create_symlink(shipped_ / "main.js", shipped_ / "host/linked.jsx");
  action(CepPanelAction::install);
  // symlink_status looks at the link itself. A plain exists would follow it and miss a link whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(primary() / "host/linked.jsx")));

  const fs::path elsewhere = home_.root() / "elsewhere";
  testing::write_fixture_panel(elsewhere);
  fs::remove_all(primary());
  // The installed panel is now a link to a complete panel outside the extensions folder. Removing
  // it recursively through the link would empty that other folder.
  fs::create_directory_symlink(elsewhere, primary());
  const Json removed = action(CepPanelAction::uninstall);
  EXPECT_EQ(removed["installed"], false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(primary())));
  EXPECT_TRUE(fs::exists(elsewhere / "main.js"));
}

TEST_F(CepPanelTest, ExtensionsFolderFollowsAppDataThenTheProfileFolder) {
  testing::ScopedEnv env;
  env.unset("APPDATA");
  env.set("USERPROFILE", (home_.root() / "profile").string());
  EXPECT_EQ(cep_extensions_dir().value(), home_.root() / "profile/AppData/Roaming/Adobe/CEP/extensions");
  env.unset("USERPROFILE");
  // With both variables gone the path is built from the temporary home, the same folder the
  // fixture holds in root_.
  EXPECT_EQ(cep_extensions_dir().value(), home_.root() / "home/AppData/Roaming/Adobe/CEP/extensions");
  // APPDATA already names the roaming folder, so only Adobe/CEP/extensions is appended, without
  // AppData/Roaming.
  env.set("APPDATA", (home_.root() / "roaming").string());
  EXPECT_EQ(cep_extensions_dir().value(), home_.root() / "roaming/Adobe/CEP/extensions");
  const Json installed = action(CepPanelAction::install);
  // Install resolves the folder at the time of the call, so it follows the changed variable and
  // not the path in root_.
  EXPECT_TRUE(fs::exists(home_.root() / "roaming/Adobe/CEP/extensions/com.dorvane.bundle/main.js"));
}

TEST_F(CepPanelTest, FailuresAnswerTheirTextsAndTouchNothing) {
  // A file where the extensions folder should be.
  write_text_file(root_, "not a folder");
  auto installed = run_cep_panel_action(app_, CepPanelAction::install);
  ASSERT_FALSE(installed);
  // Only the beginning is fixed, since the text after the colon comes from the system.
  EXPECT_TRUE(installed.error().starts_with("failed to create CEP extensions directory " + root_.string() + ": "))
      << installed.error();
  fs::remove(root_);

  // A shipped panel without lib/CSInterface.js refuses all three commands.
  fs::remove(shipped_ / "lib/CSInterface.js");
  // An installed legacy copy gives uninstall something it could remove, so the check after the
  // loop shows that the refusal comes before any deletion.
  testing::write_fixture_panel(legacy());
  for (const auto what : {CepPanelAction::status, CepPanelAction::install, CepPanelAction::uninstall}) {
    auto answer = run_cep_panel_action(app_, what);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kShippedPanelMissing);
  }
  EXPECT_FALSE(fs::exists(primary()));
  EXPECT_TRUE(fs::exists(legacy() / "main.js"));
  // Refresh reports the same text instead of answering false, which would mean that nothing needed
  // doing.
  auto refreshed = refresh_installed_cep_panel(app_);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), kShippedPanelMissing);
}

TEST_F(CepPanelTest, RefreshReinstallsOnlyAnInstalledPanelThatDiffers) {
  // Nothing is installed yet, so refresh answers false and must not create folders on the way.
  auto refreshed = refresh_installed_cep_panel(app_);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_FALSE(*refreshed);
  EXPECT_FALSE(fs::exists(root_.parent_path().parent_path()));  // not even Adobe/

  testing::write_fixture_panel(primary());
  // An installed panel that matches is left alone, and the answer is again false.
  EXPECT_EQ(refreshed_value(), false);

  write_text_file(primary() / "host/session.jsx", "old");
  EXPECT_EQ(refreshed_value(), true);
  EXPECT_EQ(action(CepPanelAction::status)["installedHealthy"], true);
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});

  // A legacy copy alone counts as installed.
  fs::remove_all(primary());
  testing::write_fixture_panel(legacy());
  write_text_file(legacy() / "main.js", "old");
  // The refresh does more than repair the legacy copy: it also puts the panel in its primary
  // folder, which had been removed.
  EXPECT_EQ(refreshed_value(), true);
  EXPECT_TRUE(fs::exists(primary() / "main.js"));
}

// An uninstall that overlaps a refresh must wait for it and then remove the result. If it ran in
// between, the refresh would finish by putting back a panel the user had just removed.
TEST_F(CepPanelTest, UninstallDuringARefreshHeldMidInstallEndsWithNoPanel) {
  testing::write_fixture_panel(primary());
  write_text_file(primary() / "main.js", "old");

  std::mutex mutex;
  std::condition_variable changed;
  bool staged = false;
  bool release = false;
  // The hook runs inside the install, on the refresh thread. It reports that staging was reached,
  // then blocks there; wait gives up the mutex meanwhile, so the test thread can see staged and
  // later set release.
  set_cep_install_hooks({.clock = {}, .staged = [&](const fs::path&) {
                           std::unique_lock lock(mutex);
                           staged = true;
                           changed.notify_all();
                           changed.wait(lock, [&] { return release; });
                         }});
  // main.js was made old above, so the refresh has a reason to install and will reach the hook.
  std::thread refresh([&] { EXPECT_EQ(refreshed_value(), true); });
  {
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before this wait began, and the time limit turns a
    // refresh that never stages into a failure.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return staged; }));
  }
  // Written by the uninstall thread and read only after its join, so it needs no lock.
  std::expected<Json, std::string> removed;
  std::thread uninstall([&] { removed = run_cep_panel_action(app_, CepPanelAction::uninstall); });
  // Give the removal time to reach the panel lock; the outcome must not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the hook cannot miss the change between testing its predicate and
    // going to sleep.
    release = true;
  }
  changed.notify_all();
  refresh.join();
  uninstall.join();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["installed"], false);
  // Checked without following links, so that a leftover link would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(primary())));
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
}

TEST_F(CepPanelTest, InstallsInTheSameMillisecondUseTheirOwnStagingFolders) {
  // The legacy copy shares the bundle id, so each install stages two folders instead of one.
  testing::write_fixture_panel(legacy());
  std::vector<fs::path> staging;
  // The fixed clock gives each staging name the same time part, which leaves the part after it to
  // tell two installs of one folder apart.
  set_cep_install_hooks({.clock = [] { return std::uint64_t{1700000000000}; },
                         .staged = [&](const fs::path& folder) { staging.push_back(folder); }});
  action(CepPanelAction::install);
  action(CepPanelAction::install);
  ASSERT_EQ(staging.size(), 4u);  // primary and legacy, twice
  // A repeated path would collapse in the set and make it smaller than the list of four.
  std::set<fs::path> distinct(staging.begin(), staging.end());
  EXPECT_EQ(distinct.size(), staging.size());
  for (const auto& folder : staging) {
    const auto name = folder.filename().string();
    // A name is a dot, the target folder's name, ".installing-", the time and a distinguishing
    // suffix. The leading dot is also what hidden_entries looks for.
    EXPECT_TRUE(name.starts_with(".com.dorvane.bundle.installing-1700000000000-") ||
                name.starts_with(".ae-cep-extension.installing-1700000000000-"))
        << name;
  }
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kiv
