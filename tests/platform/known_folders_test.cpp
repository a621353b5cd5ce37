// The user's folders, resolved from a temporary home's environment.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs_fixture.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::ScopedTempHome;

// A failed lookup is recorded with its error text, and the test goes on with an empty path. The
// error is read only when the check fails, as error() may not be called on an expected that holds
// a value.
std::filesystem::path value_of(const std::expected<std::filesystem::path, std::string>& resolved) {
  EXPECT_TRUE(resolved) << resolved.error();
  return resolved.value_or("");
}

TEST(KnownFolders, PreferTheWindowsNamesThenTheXdgFolders) {
  const ScopedTempHome home;
  const auto root = home.root();

  EXPECT_EQ(value_of(user_profile_dir()), root / "home");
  EXPECT_EQ(value_of(roaming_app_data_base()), root / "home/AppData/Roaming");
  EXPECT_EQ(value_of(app_data_dir()), root / "home/.local/share/app.velmor.kiv");
  EXPECT_EQ(value_of(app_log_dir()), root / "home/.local/share/app.velmor.kiv/logs");

  // An empty USERPROFILE counts as unset, so HOME decides. With APPDATA gone too, the roaming
  // folder still lies under the temporary home, because XDG_CONFIG_HOME comes before HOME.
  setenv("USERPROFILE", "", 1);
  setenv("HOME", "/elsewhere", 1);
  unsetenv("APPDATA");
  EXPECT_EQ(value_of(user_profile_dir()), "/elsewhere");
  EXPECT_EQ(value_of(roaming_app_data_base()), root / "home/.config");

  unsetenv("XDG_CONFIG_HOME");
  // A relative XDG_DATA_HOME is ignored and the default below HOME is used.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(value_of(roaming_app_data_base()), "/elsewhere/.config");
  EXPECT_EQ(value_of(app_data_dir()), "/elsewhere/.local/share/app.velmor.kiv");
}

TEST(KnownFolders, ExportsFolderIsCreatedWithItsParents) {
  const ScopedTempHome home;
  const auto expected = home.root() / "home/.local/share/app.velmor.kiv/exports";

  EXPECT_EQ(value_of(app_exports_dir()), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(testing::mode_of(expected), 0700u);
  // The second call finds the folder in place and must still succeed.
  EXPECT_EQ(value_of(app_exports_dir()), expected);
}

TEST(KnownFolders, ExportsFolderThatCannotBeCreatedIsReported) {
  const ScopedTempHome home;
  const auto data_dir = home.root() / "home/.local/share/app.velmor.kiv";
  // The stream creates no folders, so .local/share must already exist in the temporary home. The
  // file then blocks the creation of exports below it.
  std::ofstream(data_dir) << "not a folder";

  const auto exports = app_exports_dir();
  ASSERT_FALSE(exports);
  EXPECT_EQ(exports.error(),
            "failed to create exports directory " + (data_dir / "exports").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace kiv
