#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kiv {
namespace {

TEST(SharedLibrary, BindsFunctionsAndSaysWhyOneIsMissing) {
  SharedLibrary c_library("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(c_library.bind(length, "strlen"));
  EXPECT_EQ(length("four"), 4U);
  EXPECT_TRUE(c_library.error().empty());

  void (*missing)() = nullptr;
  EXPECT_FALSE(c_library.bind(missing, "no_such_function_in_libc"));
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(c_library.error().find("no_such_function_in_libc"), std::string::npos) << c_library.error();

  SharedLibrary absent("libno-such-library.so.0");
  EXPECT_FALSE(absent.bind(length, "strlen"));
  EXPECT_NE(absent.error().find("libno-such-library.so.0"), std::string::npos) << absent.error();
}

}  // namespace
}  // namespace kiv
