#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace kiv {
namespace {

TEST(OsErrorText, SystemErrorsShowTheMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(std::error_code(EISDIR, std::system_category())), "Is a directory (os error 21)");
  // An error of another library keeps that library's own text.
  const auto other = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(os_error_text(other), other.message());
}

}  // namespace
}  // namespace kiv
