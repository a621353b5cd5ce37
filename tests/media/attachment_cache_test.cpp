/*
 * Measures and clears an attachment store on disk and checks both the returned values and the
 * files left behind. The tests build a folder tree under root(), call attachment_cache_stats or
 * clear_attachment_cache, and then look at the tree again. fill_store supplies the common tree,
 * while link targets lie under home_.root(), outside the store.
 */
#include "media/attachment_cache.hpp"

#include <gtest/gtest.h>

#include "media_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class AttachmentCache : public testing::AttachmentStoreTest {
 protected:
  // The four files hold 5 + 3 + 2 + 1 = 11 bytes, the totals the stats test expects. The capital
  // in Drop lets the clear test show that ids match by exact case.
  void fill_store() {
    write_file(root() / "keep" / "k.txt", "12345");
    write_file(root() / "Drop" / "d.txt", "123");
    write_file(root() / "Drop" / "sub" / "deep.txt", "12");
    write_file(root() / "top.txt", "1");
  }
};

TEST_F(AttachmentCache, StatsCountFilesButNoLinks) {
  const auto empty = attachment_cache_stats();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(cache_stats_json(*empty), (Json{{"sizeBytes", 0u}, {"fileCount", 0u}}));

  fill_store();
  write_file(home_.root() / "outside" / "big.bin", std::string(1000, 'x'));
  // Both links lead to the same 1000-byte file, one through a folder and one directly. Following
  // either would push the totals past 4 files and 11 bytes.
  fs::create_directory_symlink(home_.root() / "outside", root() / "keep" / "linked");
  fs::create_symlink(home_.root() / "outside" / "big.bin", root() / "big.bin");
  const auto stats = attachment_cache_stats();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->sizeBytes, 11u);
  EXPECT_EQ(stats->fileCount, 4u);
}

TEST_F(AttachmentCache, RefusesARootThatIsNotARealFolder) {
  const fs::path real = home_.root() / "real";
  fs::create_directories(real);
  fs::create_directories(root().parent_path());
  fs::create_directory_symlink(real, root());
  const std::string unsafe = "refusing an unsafe attachment cache directory";
  EXPECT_EQ(attachment_cache_stats().error(), unsafe);
  EXPECT_EQ(clear_attachment_cache({}).error(), unsafe);
  fs::remove(root());
  write_file(root(), "file");
  EXPECT_EQ(attachment_cache_stats().error(), unsafe);
}

TEST_F(AttachmentCache, ClearKeepsListedIdsAndTopLevelFiles) {
  const std::string unsafe_id = "Attachment id contains an unsafe path segment.";
  // The ids "drop" and "KEEP" differ in case from the folders, so they protect neither. One bad id
  // fails the whole call before a folder is removed, even beside a valid id.
  const struct {
    std::vector<std::string> keep;
    std::vector<std::string> left;  // id folders left afterwards
    std::optional<std::string> error;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"keep"}, {"keep"}, std::nullopt},
      {{"drop", "KEEP"}, {}, std::nullopt},
      {{" keep\t"}, {"keep"}, std::nullopt},  // import stored the trimmed id
      {{"keep", "a b"}, {"Drop", "keep"}, unsafe_id},
      {{".."}, {"Drop", "keep"}, unsafe_id},
  };
  for (const auto& c : cases) {
    fill_store();
    const auto cleared = clear_attachment_cache(c.keep);
    EXPECT_EQ(cleared.has_value(), !c.error) << ::testing::PrintToString(c.keep);
    if (c.error && !cleared) {
      EXPECT_EQ(cleared.error(), *c.error);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.is_directory()) left.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order; byte order puts Drop before keep, as the table has
    // them.
    std::ranges::sort(left);
    EXPECT_EQ(left, c.left) << ::testing::PrintToString(c.keep);
    EXPECT_TRUE(fs::exists(root() / "top.txt"));
  }
}

TEST_F(AttachmentCache, ClearRemovesNothingWhenAFolderFailsItsChecks) {
  EXPECT_TRUE(clear_attachment_cache({"x"}));  // a missing store is cleared already

  const struct {
    std::string name;
    fs::path link_inside;  // below the store; empty for none
    std::string error;
  } cases[] = {
      {"linked", "zz/inner/link", "refusing a symbolic link in the attachment cache"},
      {"spaced", "a b", "Attachment id contains an unsafe path segment."},
      {"top link", "top-link", "refusing a symbolic link in the attachment cache"},
      {"not unicode", "bad\xFFname", "invalid attachment id"},
  };
  for (const auto& c : cases) {
    // An offending entry left by the previous case could cause the wrong error here.
    fs::remove_all(root());
    fill_store();
    if (c.name == "linked" || c.name == "top link") {
      fs::create_directories((root() / c.link_inside).parent_path());
      fs::create_directory_symlink(home_.root(), root() / c.link_inside);
    } else {
      fs::create_directories(root() / c.link_inside);
    }
    const auto cleared = clear_attachment_cache({});
    ASSERT_FALSE(cleared) << c.name;
    EXPECT_EQ(cleared.error(), c.error) << c.name;
    // Both good folders must survive whatever the listing order, so the whole tree has to be
    // checked before the first removal. The "linked" case hides its link two folders down to
    // require a recursive check.
    EXPECT_TRUE(fs::exists(root() / "keep" / "k.txt")) << c.name;
    EXPECT_TRUE(fs::exists(root() / "Drop" / "sub" / "deep.txt")) << c.name;
    EXPECT_TRUE(fs::exists(home_.root() / "home")) << c.name;
  }
}

}  // namespace
}  // namespace kiv
