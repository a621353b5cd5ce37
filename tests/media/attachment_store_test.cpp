/*
 * Looks up, reads, deletes and hashes single attachment copies by path. The lookup tests place
 * files and links inside and outside root() and check that a path is judged by where it really
 * leads. Lookups tell three outcomes apart: a copy that is found, one that is absent, and a path
 * that is refused with an error. Hashing is tested separately on a file outside the store, since
 * it takes a path without that check.
 */
#include "media/attachment_store.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "media/attachment_hash.hpp"
#include "media_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class AttachmentStore : public testing::AttachmentStoreTest {};

TEST_F(AttachmentStore, MissingStoreHoldsNothing) {
  EXPECT_EQ(resolve_attachment_copy((root() / "a/x.txt").string()), std::nullopt);
  EXPECT_EQ(remove_attachment_copy((root() / "a/x.txt").string()), (Json{{"deleted", false}}));
  // The same absence is an ordinary result for resolve and remove, but an error for require.
  const auto required = require_attachment_copy((root() / "a/x.txt").string());
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "attachment was not found in the Kiv attachments folder");
}

TEST_F(AttachmentStore, ExistsCheckAcceptsOnlyCopiesInsideTheStore) {
  const fs::path copy = write_file(root() / "a" / "x.txt", "x");
  const fs::path outside = write_file(home_.root() / "outside.txt", "secret");
  fs::create_symlink(outside, root() / "a" / "link.txt");
  fs::create_directory_symlink(home_.root(), root() / "escape");
  const std::string refused = "refusing attachment outside the allowed root.";
  // Blank, missing and folder paths inside the store are merely false; the root itself and
  // whatever resolves outside it are errors. Both links lie in the store but lead out, so they are
  // refused. The last path climbs out with ".." and returns to the same copy, so it is accepted.
  const struct {
    std::string path;
    std::expected<bool, std::string> exists;
  } cases[] = {
      {"", false},
      {"   ", false},
      {"  " + copy.string() + "\n", true},
      {(root() / "a" / "gone.txt").string(), false},
      {(root() / "a").string(), false},
      {root().string(), std::unexpected(refused)},
      {outside.string(), std::unexpected(refused)},
      {(root() / "a" / "link.txt").string(), std::unexpected(refused)},
      {(root() / "escape" / "outside.txt").string(), std::unexpected(refused)},
      {(root() / "a" / ".." / ".." / "attachments" / "a" / "x.txt").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_copy_exists(c.path), c.exists) << c.path;
  // The refused paths are left alone by a delete too.
  EXPECT_EQ(remove_attachment_copy(outside.string()), std::unexpected(refused));
  EXPECT_EQ(remove_attachment_copy((root() / "a" / "link.txt").string()), std::unexpected(refused));
  EXPECT_EQ(read_file(outside), "secret");
}

TEST_F(AttachmentStore, DeleteRemovesTheCopyAndAnEmptyIdFolder) {
  const fs::path only = write_file(root() / "solo" / "x.txt", "x");
  const fs::path first = write_file(root() / "pair" / "1.txt", "1");
  write_file(root() / "pair" / "2.txt", "2");

  EXPECT_EQ(remove_attachment_copy(only.string()), (Json{{"deleted", true}}));
  EXPECT_FALSE(fs::exists(root() / "solo"));
  // Deleting twice is not an error; the second call just reports that nothing was deleted.
  EXPECT_EQ(remove_attachment_copy(only.string()), (Json{{"deleted", false}}));

  EXPECT_EQ(remove_attachment_copy(first.string()), (Json{{"deleted", true}}));
  EXPECT_TRUE(fs::exists(root() / "pair" / "2.txt"));

  // The exists check answers false for a folder, but a delete must fail, or it could take 2.txt
  // along.
  EXPECT_EQ(remove_attachment_copy((root() / "pair").string()),
            std::unexpected(std::string("refusing to delete an attachment path that is not a file.")));
  EXPECT_TRUE(fs::exists(root()));
}

TEST_F(AttachmentStore, ReadsAndRequiresCopies) {
  // The explicit length keeps the bytes after the NUL, which a plain literal would drop.
  const fs::path copy = write_file(root() / "a" / "x.bin", std::string("a\0b", 3));
  EXPECT_EQ(read_attachment_copy(copy.string()), std::string("a\0b", 3));
  // The result is the resolved path, so the test resolves its own path too in case the temporary
  // folder is reached through a link.
  EXPECT_EQ(require_attachment_copy(copy.string()), fs::canonical(copy));
  const auto missing = read_attachment_copy((root() / "a" / "y.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "attachment was not found in the Kiv attachments folder");
}

TEST_F(AttachmentStore, HashesInFixedReads) {
  std::string large(300'000, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two block size. Blocks
  // that were skipped, repeated or swapped would then change the digest, which is compared with
  // one taken over the whole string at once.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  const struct {
    std::string content;
  } cases[] = {{""}, {"abc"}, {large}};
  for (const auto& c : cases) {
    const fs::path file = write_file(home_.root() / "hash.bin", c.content);
    const auto digest = hash_attachment_file(file);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->sha256_hex, sha256_hex(c.content));
    EXPECT_EQ(digest->size, c.content.size());
  }
  const auto missing = hash_attachment_file(home_.root() / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to open attachment: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
