// The cached cover of a catalogue skill: sizes, the signature table, one cover per
// folder, and an earlier cover kept when the new one cannot be written.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/cover_cache.hpp"
#include "media/image_kind.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Lists whatever is in the folder, so a leftover temporary file would also fail the comparisons.
// Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> covers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ImageKind, SignatureTable) {
  using namespace std::string_literals;
  const std::string png = "\x89PNG\r\n\x1a\n";
  // A kind needs its full signature: seven of the eight PNG bytes are not enough. For WebP, RIFF
  // alone does not decide, as "WEBP" must follow the four size bytes. Those literals carry the s
  // suffix because a plain literal would end at its first zero byte.
  const struct {
    std::string bytes;
    std::string extension;  // "" for no kind
  } cases[] = {
      {png, "png"},
      {png.substr(0, 7), ""},
      {"\xff\xd8\xff", "jpg"},
      {"\xff\xd8", ""},
      {"GIF89a", "gif"},
      {"GIF87a", "gif"},
      {"GIF88a", ""},
      {"RIFF\0\0\0\0WEB"s, ""},
      {"RIFF\0\0\0\0WEBP"s, "webp"},
      {"RIFF\0\0\0\0WAVE"s, ""},
      {"<html>", ""},
  };
  for (const auto& c : cases) {
    const auto kind = recognise_image_kind(c.bytes);
    EXPECT_EQ(kind ? std::string(image_kind_extension(*kind)) : "", c.extension) << c.bytes;
  }
}

TEST(CoverCache, SizesKindsAndReplacement) {
  testing::ScopedTempDir dir;
  const fs::path folder = dir.path();
  // The result has three outcomes: true for a cover written, false for bytes that are not
  // accepted, and an error when writing fails.
  EXPECT_EQ(sniff_image_bytes(folder, ""), false);
  std::string largest = "\x89PNG\r\n\x1a\n";
  // Pads the PNG signature to exactly the maximum size, which is accepted; with one more byte the
  // same image gives false and writes nothing.
  largest.resize(kMaxCoverBytes, 'x');
  EXPECT_EQ(sniff_image_bytes(folder, largest + "x"), false);
  EXPECT_TRUE(covers(folder).empty());
  EXPECT_EQ(sniff_image_bytes(folder, largest), true);
  EXPECT_EQ(covers(folder), std::vector<std::string>{".kiv-zindle-cover.png"});
  EXPECT_EQ(fs::file_size(folder / ".kiv-zindle-cover.png"), kMaxCoverBytes);

  // Bytes of no known kind change nothing; a JPEG replaces the PNG.
  EXPECT_EQ(sniff_image_bytes(folder, "not an image"), false);
  EXPECT_EQ(covers(folder), std::vector<std::string>{".kiv-zindle-cover.png"});
  EXPECT_EQ(sniff_image_bytes(folder, "\xff\xd8\xff"), true);
  // The whole listing is compared, so this shows that the old PNG is gone as well as that the JPEG
  // is there.
  EXPECT_EQ(covers(folder), std::vector<std::string>{".kiv-zindle-cover.jpg"});
  EXPECT_EQ(read_file(folder / ".kiv-zindle-cover.jpg"), "\xff\xd8\xff");

  // A link planted under the cover's name is replaced, not written through.
  const fs::path outside = dir.path() / ".." / (dir.path().filename().string() + "-outside");
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, folder / ".kiv-zindle-cover.gif");
  EXPECT_EQ(sniff_image_bytes(folder, "GIF89a"), true);
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / ".kiv-zindle-cover.gif"));
  // The target lies beside the temporary folder and not in it, so the test removes it itself.
  fs::remove(outside);
}

TEST(CoverCache, AFailedWriteKeepsTheEarlierCover) {
  testing::ScopedTempDir dir;
  const fs::path folder = dir.path() / "skill";
  fs::create_directories(folder);
  ASSERT_EQ(sniff_image_bytes(folder, "\xff\xd8\xff"), true);
  // A folder in place of the new cover's file makes its write fail.
  fs::create_directories(folder / ".kiv-zindle-cover.png" / "inside");
  const auto failed = sniff_image_bytes(folder, "\x89PNG\r\n\x1a\n");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to cache Zindle cover " + (folder / ".kiv-zindle-cover.png").string() +
                                         ": "))
      << failed.error();
  // The JPEG survives because an earlier cover may go once the new one is written, not before.
  EXPECT_EQ(read_file(folder / ".kiv-zindle-cover.jpg"), "\xff\xd8\xff");

  // A missing skill folder is an error and is not created on the way.
  const auto missing = sniff_image_bytes(dir.path() / "absent", "GIF89a");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to cache Zindle cover ")) << missing.error();
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

}  // namespace
}  // namespace kiv
