/*
 * Checks that the system's display name is read from the PRETTY_NAME entry of an os-release file,
 * and that the kernel's name and release stand in when the entry is absent or empty or the file is
 * missing.
 */
#include "platform/os_version.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "support/temp_home.hpp"

namespace kiv {
namespace {

TEST(OsVersion, PrettyNameElseTheKernel) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const std::string kernel = std::string(names.sysname) + " " + names.release;
  struct Case {
    const char* content;
    std::string expected;
  };
  const Case cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\n", "Bare"},
      {"PRETTY_NAME=\"With \\\"escapes\\\"\"\n", "With \"escapes\""},
      {"NAME=NoPretty\n", kernel},
      {"PRETTY_NAME=\"\"\n", kernel},
  };
  testing::ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto path = dir.path() / "os-release";
    // Opening the stream empties the file left by the previous case, and the temporary stream
    // closes at the end of the statement, before the read.
    std::ofstream(path) << c.content;
    EXPECT_EQ(read_os_version(path), c.expected);
  }
  EXPECT_EQ(read_os_version(dir.path() / "missing"), kernel);
  EXPECT_EQ(probe_windows_version(), read_os_version("/etc/os-release"));
}

}  // namespace
}  // namespace kiv
