#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/glib_library.hpp"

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

#define KIV_TEST_C_CALLS(CALL) \
  CALL(library, str, len) \
  CALL(library, str, cmp)

struct TestCCalls {
  KIV_TEST_C_CALLS(KIV_DECLARE_CALL)
};

// One list both types the pointers and names the functions it binds: prefix and member
// make the library's name.
TEST(SharedLibrary, BindsAListWhoseEntriesNameEachFunctionOnce) {
  const auto bound = bind_calls<TestCCalls>([](TestCCalls& calls) {
    static SharedLibrary library("libc.so.6");
    KIV_TEST_C_CALLS(KIV_BIND_CALL)
    return library.error();
  });
  const auto calls = bound.or_unavailable("the C library is unavailable: ");
  ASSERT_TRUE(calls) << calls.error();
  EXPECT_EQ((*calls)->len("four"), 4U);
  EXPECT_LT((*calls)->cmp("a", "b"), 0);

  BoundCalls<TestCCalls> failed;
  failed.error = "no strlen";
  EXPECT_EQ(failed.or_unavailable("the C library is unavailable: ").error(), "the C library is unavailable: no strlen");
}

// Every GLib and GIO function is found by its name (one misspelt name would leave the
// whole library unavailable), and a file name survives the round trip through its URI.
TEST(GlibLibrary, BindsEveryFunctionOnFirstUse) {
  const auto calls = glib_calls();
  ASSERT_TRUE(calls) << calls.error();
  const GlibCalls& g = **calls;
  gchar* uri = g.filename_to_uri("/tmp/a file#1.txt", nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(uri, "file:///tmp/a%20file%231.txt");
  gchar* path = g.filename_from_uri(uri, nullptr, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/tmp/a file#1.txt");
  g.free(path);
  g.free(uri);
  EXPECT_EQ(&glib(), *calls);
}

}  // namespace
}  // namespace kiv
