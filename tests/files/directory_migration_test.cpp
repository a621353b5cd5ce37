/*
 * Checks that migrating a folder tree copies without overwriting and stops with an exact error
 * text at conflicts, links and entries of other kinds. The tests build a source and a target below
 * one temporary folder, run the migration and look at both sides afterwards. The FileIo tests
 * cover two lower rules: which failures count as a missing file, and how broken UTF-8 is
 * described.
 */
#include "files/directory_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/file_io.hpp"
#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class MigrationTest : public ::testing::Test {
 protected:
  fs::path source() const { return dir_.path() / "source"; }
  fs::path target() const { return dir_.path() / "target"; }
  ScopedTempDir dir_;
};

TEST_F(MigrationTest, MergesNewFilesSkipsIdenticalOnesAndNeverOverwrites) {
  write_bytes(source() / "a.txt", "same");
  write_bytes(source() / "sub/b.txt", "new");
  fs::create_directories(source() / "empty");
  write_bytes(target() / "a.txt", "same");
  write_bytes(target() / "other.txt", "kept");
  // The time is noted before the run so that the check below can tell a skipped identical file
  // from one rewritten with the same bytes.
  const auto unchanged_time = fs::last_write_time(target() / "a.txt");

  ASSERT_TRUE(migrate_directory_tree(source(), target()));
  EXPECT_EQ(read_bytes(target() / "sub/b.txt"), "new");
  EXPECT_TRUE(fs::is_directory(target() / "empty"));
  EXPECT_EQ(read_bytes(target() / "other.txt"), "kept");
  EXPECT_EQ(fs::last_write_time(target() / "a.txt"), unchanged_time);
  // The migration copies and does not move, so the source must still be complete.
  EXPECT_EQ(read_bytes(source() / "sub/b.txt"), "new");

  // Equal sizes force a comparison of the bytes; a check of the size alone would take the two
  // files for identical.
  write_bytes(source() / "a.txt", "diff");  // same size, other bytes
  const auto conflict = migrate_directory_tree(source(), target());
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), "Migration conflict; both copies retained: " + (target() / "a.txt").string());
  EXPECT_EQ(read_bytes(target() / "a.txt"), "same");

  // Neither the finished run nor the one stopped by the conflict may leave a file behind whose
  // name starts with ".tmp".
  for (const auto& entry : fs::recursive_directory_iterator(target())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

TEST_F(MigrationTest, CopiesKeepTheSourcePermissions) {
  write_bytes(source() / "run.sh", "#!/bin/sh\n");
  // The mode is set explicitly so that the check below does not depend on what write_bytes gives a
  // new file.
  fs::permissions(source() / "run.sh", fs::perms(0750));
  ASSERT_TRUE(migrate_directory_tree(source(), target()));
  EXPECT_EQ(fs::status(target() / "run.sh").permissions() & fs::perms::mask, fs::perms(0750));
}

TEST_F(MigrationTest, MissingSourceCreatesNothingAndLinksAreRefused) {
  // A missing source is a success with nothing to do, and not even the target folder may appear.
  EXPECT_TRUE(migrate_directory_tree(source(), target()));
  EXPECT_FALSE(fs::exists(target()));

  write_bytes(source() / "a.txt", "a");
  // The link leads to the folder that holds the source itself, so following it would come back to
  // the same tree again and again.
  fs::create_directory_symlink(dir_.path(), source() / "link");
  const auto linked = migrate_directory_tree(source(), target());
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "Refusing linked path: " + (source() / "link").string());

  ::mkfifo((dir_.path() / "pipe").c_str(), 0600);
  // The pipe is passed as the source itself, not as an entry in a folder. Opening a pipe for
  // reading normally waits for a writer, so its kind has to be refused before it is opened.
  const auto fifo = migrate_directory_tree(dir_.path() / "pipe", target() / "pipe");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "Unsupported migration entry: " + (dir_.path() / "pipe").string());
}

TEST(FileIo, OnlyAMissingObjectCountsAsAbsent) {
  ScopedTempDir dir;
  write_bytes(dir.path() / "file", "x");
  EXPECT_EQ(entry_exists(dir.path() / "missing"), false);
  EXPECT_EQ(entry_exists(dir.path() / "file"), true);
  // Looking below a regular file fails with ENOTDIR, which is 20 on Linux. That is an error to
  // report, not proof that the entry is absent.
  const auto below_file = entry_exists(dir.path() / "file" / "child");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

TEST(FileIo, Utf8ErrorsNameTheSequenceAndItsIndex) {
  EXPECT_EQ(utf8_error_text("ok \xc3\xa4"), std::nullopt);
  EXPECT_EQ(utf8_error_text("abc\xff"), "invalid utf-8 sequence of 1 bytes from index 3");
  // The bytes e2 82 begin a sequence of three, and "x" cannot continue it, so two bytes are
  // invalid. In the next check the same bytes end the text, where a further byte could still
  // complete them, hence "incomplete".
  EXPECT_EQ(utf8_error_text("a\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 1");
  EXPECT_EQ(utf8_error_text("ab\xe2\x82"), "incomplete utf-8 byte sequence from index 2");
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids. The second byte already
  // rules the sequence out, so just the first counts as invalid.
  EXPECT_EQ(utf8_error_text("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace kiv::testing

namespace kiv::testing {
namespace {

TEST_F(MigrationTest, AnUnreadableSourceIsAnErrorNotANothingToCopy) {
  write_bytes(dir_.path() / "file", "x");
  // The path runs through a regular file. If that were taken for a missing source, the call would
  // report success without having copied anything.
  const auto result = migrate_directory_tree(dir_.path() / "file" / "child", target());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(std::filesystem::exists(target()));
}

}  // namespace
}  // namespace kiv::testing
