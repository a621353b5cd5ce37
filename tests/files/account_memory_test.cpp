/*
 * Checks listing, naming, reading, writing and deleting of an account's memory files against real
 * files on disk. Each test lays out files with write_bytes, makes a call, then compares the result
 * with what is left in the folder. The functions that take root() work on files alone, while those
 * that take state_ and recorder() also announce the change, which the tests read from events_.
 * Exact error texts are part of what is checked, so rewording one breaks a test.
 */
#include "files/account_memory.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "base/time.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class AccountMemoryTest : public FilesTest {
 protected:
  fs::path memory() const { return account_dir("acct") / "memory"; }
};

TEST_F(AccountMemoryTest, ListsMarkdownFilesInMemoryOrder) {
  // A missing memory folder counts as an empty list, and listing must not create it.
  EXPECT_EQ(list_account_memory_files(root(), "acct"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(memory()));
  // Three of these names must not come back: readme.txt, x.MD with its upper-case ending, and .md
  // with nothing before the ending. The top MEMORY.md is listed first and the rest in byte order,
  // so A.md stands before b.md and notes/MEMORY.md gets no special place.
  for (const char* name : {"b.md", "MEMORY.md", "A.md", "notes/x.md", "readme.txt", "x.MD", ".md", "conflicts/h/c.md",
                           "notes/MEMORY.md"}) {
    write_bytes(memory() / name, "x");
  }
  // Blanks around the account id are trimmed, so this reads the same folder as "acct".
  const auto names = list_account_memory_files(root(), "  acct ");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"MEMORY.md", "A.md", "b.md", "conflicts/h/c.md", "notes/MEMORY.md",
                                              "notes/x.md"}));
}

TEST_F(AccountMemoryTest, ListingRefusesMoreThanAThousandEntriesLinksAndBadNames) {
  for (int index = 0; index < 998; ++index) write_bytes(memory() / "sub" / (std::to_string(index) + ".txt"), "");
  write_bytes(memory() / "MEMORY.md", "");  // with the folder "sub": 1000 entries in all
  ASSERT_TRUE(list_account_memory_files(root(), "acct").has_value());
  // This is entry 1001. It has no .md ending, so the limit applies to everything found in the
  // folder, not just to the names that would be listed.
  write_bytes(memory() / "sub/one-more", "");
  EXPECT_EQ(list_account_memory_files(root(), "acct").error(), "Memory directory exceeds 1000 entries");
  fs::remove_all(memory() / "sub");

  // The link has a .txt name, which shows that links are refused even where an ordinary file would
  // be skipped.
  fs::create_symlink(home_.root(), memory() / "x.txt");
  EXPECT_EQ(list_account_memory_files(root(), "acct").error(), "Refusing linked memory entry");
  fs::remove(memory() / "x.txt");

  // A Markdown file with a bad name, here a leading space, fails the whole listing instead of
  // being skipped.
  write_bytes(memory() / " a.md", "");
  EXPECT_EQ(list_account_memory_files(root(), "acct").error(), "Expected a relative Markdown memory path");
}

TEST_F(AccountMemoryTest, NameRuleRefusesBeforeAnyDiskAccess) {
  // Covers a parent segment, a backslash, a colon, an absolute path, an empty segment, a segment
  // ending in a dot, a leading space, an upper-case ending, a trailing slash, a missing ending, a
  // tab, and the control character U+0085 written as the bytes c2 85.
  for (const char* name : {"../MEMORY.md", "a\\b.md", "C:x.md", "/MEMORY.md", "a//b.md", "notes./x.md", " a.md",
                           "MEMORY.MD", "MEMORY.md/", "md", "a\tb.md", "a\xc2\x85.md"}) {
    const auto path = account_memory_file_path(root(), "acct", name);
    ASSERT_FALSE(path.has_value()) << name;
    EXPECT_EQ(path.error(), "Expected a relative Markdown memory path") << name;
  }
  // The path rule accepts ".md" although the listing leaves it out, and "..md" is an ordinary file
  // name, not a step to the parent.
  EXPECT_TRUE(account_memory_file_path(root(), "acct", ".md").has_value());
  EXPECT_TRUE(account_memory_file_path(root(), "acct", "a/..md").has_value());
  EXPECT_EQ(account_memory_file_path(root(), "../x", "a.md").error(), "accountId contains an unsafe path segment.");
}

TEST_F(AccountMemoryTest, ReadingEnforcesKindSizeAndEncoding) {
  // A folder can carry a valid memory name, so the kind has to be checked apart from the name.
  fs::create_directories(memory() / "dir.md");
  EXPECT_EQ(read_account_memory_file(root(), "acct", "dir.md").error(), "Expected a memory file");
  // 1'048'576 bytes are exactly 1 MiB and still allowed; one byte more is refused.
  write_bytes(memory() / "full.md", std::string(1'048'576, 'a'));
  EXPECT_EQ(read_account_memory_file(root(), "acct", "full.md")->size(), 1'048'576u);
  write_bytes(memory() / "over.md", std::string(1'048'577, 'a'));
  EXPECT_EQ(read_account_memory_file(root(), "acct", "over.md").error(), "Memory file exceeds 1 MiB");
  // The byte ff can never occur in UTF-8. "ok" takes indexes 0 and 1, so the error names index 2.
  write_bytes(memory() / "bad.md", "ok\xff");
  EXPECT_EQ(read_account_memory_file(root(), "acct", "bad.md").error(),
            "invalid utf-8 sequence of 1 bytes from index 2");
}

TEST_F(AccountMemoryTest, OptimisticWriteAnnouncesTheChange) {
  write_bytes(memory() / "MEMORY.md", "one\n");
  // The last text is what the caller believes is on disk. "one" lacks the newline of the real
  // "one\n", so the write is refused, the file stays and no event goes out.
  const auto stale = write_account_memory(state_, " acct ", "MEMORY.md", "two\n", "one", recorder());
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "Memory changed; reload before saving");
  EXPECT_EQ(read_bytes(memory() / "MEMORY.md"), "one\n");
  EXPECT_TRUE(events_.empty());

  ASSERT_TRUE(write_account_memory(state_, " acct ", "MEMORY.md", "two\n", "one\n", recorder()));
  EXPECT_EQ(read_bytes(memory() / "MEMORY.md"), "two\n");
  // The event carries the account id as it was passed, blanks included, although the file was
  // found under the trimmed id.
  EXPECT_EQ(events_, (std::vector<Json>{Json{{"accountId", " acct "}}}));

  // An empty expected text does not stand for a missing file, so this call cannot create one.
  EXPECT_FALSE(write_account_memory(state_, "acct", "new.md", "x", "", recorder()).has_value());
  EXPECT_FALSE(fs::exists(memory() / "new.md"));
  // Both the account id and the size are wrong here; the error shows that the size is checked
  // first.
  EXPECT_EQ(write_account_memory_file(root(), "../bad", "a.md", std::string(1'048'577, 'a'), "").error(),
            "Memory file exceeds 1 MiB");
}

TEST_F(AccountMemoryTest, DeletionQueuesARecordAndRemovesTheConflictFolder) {
  write_bytes(memory() / "notes/x.md", "text");
  // The conflict folder is named by the hash of the path with its "memory/" prefix, not of the
  // bare file name.
  const fs::path conflicts = memory() / "conflicts" / sha256_hex("memory/notes/x.md");
  write_bytes(conflicts / "copy.md", "copy");
  // The queue starts with unsorted keys and values that are not timestamps. Deletion must keep
  // those values and write the keys in sorted order, as the comparison of the whole text below
  // shows.
  write_bytes(account_dir("acct") / "memory-deletions.json", "{\"b.md\":[true],\"a.md\":5}");

  EXPECT_EQ(delete_account_memory(state_, "acct", "notes/x.md", "text\n", recorder()).error(),
            "Memory changed; reload before deleting");
  // The record holds the time of deletion in milliseconds, so it is checked against readings taken
  // just before and after the call.
  const auto before = unix_millis_now();
  ASSERT_TRUE(delete_account_memory(state_, "acct", "notes/x.md", "text", recorder()));
  const auto after = unix_millis_now();

  EXPECT_FALSE(fs::exists(memory() / "notes/x.md"));
  EXPECT_FALSE(fs::exists(conflicts));
  const std::string queue = read_bytes(account_dir("acct") / "memory-deletions.json");
  const auto stamp = Json::parse(queue)["notes/x.md"].get<std::uint64_t>();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(queue, "{\"a.md\":5,\"b.md\":[true],\"notes/x.md\":" + std::to_string(stamp) + "}");
  // The parentheses keep the commas inside one macro argument, as braces do not group for the
  // preprocessor. Unlike the event of a write, this one also names the file.
  EXPECT_EQ(events_, std::vector<Json>{(Json{{"accountId", "acct"}, {"name", "notes/x.md"}})});
}

TEST_F(AccountMemoryTest, ConflictCopiesAreDeletedWithoutARecordAndBadQueuesKeepTheFile) {
  write_bytes(memory() / "conflicts/h/c.md", "c");
  // Deleting a conflict copy leaves no queue file behind, but the change is still announced.
  ASSERT_TRUE(delete_account_memory(state_, "acct", "conflicts/h/c.md", "c", recorder()));
  EXPECT_FALSE(fs::exists(account_dir("acct") / "memory-deletions.json"));
  EXPECT_EQ(events_.size(), 1u);

  write_bytes(memory() / "a.md", "a");
  write_bytes(account_dir("acct") / "memory-deletions.json", "[]");
  EXPECT_EQ(delete_account_memory_file(root(), "acct", "a.md", "a").error(), "Invalid memory deletion queue");
  write_bytes(account_dir("acct") / "memory-deletions.json", std::string(1'048'577, ' '));
  EXPECT_EQ(delete_account_memory_file(root(), "acct", "a.md", "a").error(),
            "Invalid or oversized memory deletion queue");
  // Both bad queues must stop the deletion before the file is removed; otherwise it would be gone
  // without a record.
  EXPECT_TRUE(fs::exists(memory() / "a.md"));
}

}  // namespace
}  // namespace kiv::testing
