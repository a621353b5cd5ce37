// The cached Zindle cover: which bytes are taken, the name by their kind, and an earlier
// cover of another kind replaced.
#include <gtest/gtest.h>

#include <fstream>

#include "media/zindle_cover.hpp"
#include "platform/fs_fixture.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(ZindleCover, OnlyKnownImageKindsUpToTheLimitAreCached) {
  testing::ScopedTempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "p";
  struct Case {
    std::string bytes;
    std::string written;  // the file name, or empty when nothing is written
  };
  const std::vector<Case> cases = {
      {png, ".kiv-zindle-cover.png"},
      {"\xFF\xD8\xFFjpeg", ".kiv-zindle-cover.jpg"},
      {"GIF89a...", ".kiv-zindle-cover.gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ".kiv-zindle-cover.webp"},
      {"", ""},
      {"BMxxxx", ""},
      {"<svg/>", ""},
      {png + std::string(kZindleCoverMaxBytes, 'x'), ""},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir.path() / std::to_string(&c - cases.data());
    fs::create_directories(folder);
    std::ofstream(folder / ".kiv-zindle-cover.gif") << "older";
    const auto cached = sniff_image_bytes(folder, c.bytes);
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(*cached, !c.written.empty()) << c.written;
    if (c.written.empty()) {
      EXPECT_EQ(testing::names_in(folder), (std::set<std::string>{".kiv-zindle-cover.gif"}));
    } else {
      EXPECT_EQ(testing::names_in(folder), (std::set<std::string>{c.written}));
      EXPECT_EQ(testing::read_file(folder / c.written), c.bytes);
    }
  }
}

}  // namespace
}  // namespace kiv
