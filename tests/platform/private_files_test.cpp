// The atomic private write, the linked-path refusal and private folder creation,
// on real files, folders and symbolic links.
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs_fixture.hpp"

namespace kiv {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempTree;

TEST(AtomicWrite, CreatesMissingFoldersPrivatelyAndWritesTheContent) {
  TempTree tree;
  const auto target = tree / "a/b/c/notes.md";

  ASSERT_TRUE(write_private_file_atomically(target, "hello\nworld"));

  EXPECT_EQ(read_file(target), "hello\nworld");
  EXPECT_EQ(mode_of(target), 0600u);
  // Each folder made on the way must be private, not just the last one.
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(tree / folder), 0700u) << folder;
  // The target alone remains, so the temporary file was renamed and not copied.
  EXPECT_EQ(names_in(tree / "a/b/c"), std::set<std::string>{"notes.md"});
}

TEST(AtomicWrite, ReplacesAnExistingFileWithPrivateAccess) {
  TempTree tree;
  const auto target = tree.file("settings.json", "old content that is longer");
  // Starting from 0644 shows that the old file's mode is not carried over to its replacement.
  std::filesystem::permissions(target, std::filesystem::perms(0644));

  ASSERT_TRUE(write_private_file_atomically(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);

  // Empty content still has to leave a file behind, not remove the target.
  ASSERT_TRUE(write_private_file_atomically(target, ""));
  EXPECT_TRUE(std::filesystem::is_regular_file(target));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"settings.json"});
}

TEST(AtomicWrite, FailuresGiveTheirStepTextAndLeaveNoTemporaryFile) {
  TempTree tree;
  tree.dir("occupied/inner");
  tree.file("plain", "x");
  const std::string root = tree.root().string();

  struct Case {
    std::filesystem::path target;
    std::string expected;
    std::filesystem::path folder;  // must hold exactly the same entries afterwards
  };
  // Each case stops at another system call result. A folder at the target lets the temporary file
  // be written and fails only at the rename. A file as the direct parent gives "File exists", and
  // a file one level higher gives "Not a directory".
  const std::vector<Case> cases = {
      {tree / "occupied",
       "failed to move private temp file into place " + root + "/occupied: Is a directory (os error 21)",
       tree.root()},
      {tree / "plain/x.json", "failed to create private data directory " + root + "/plain: File exists (os error 17)",
       tree.root()},
      {tree / "plain/sub/x.json",
       "failed to create private data directory " + root + "/plain/sub: Not a directory (os error 20)", tree.root()},
  };
  for (const auto& c : cases) {
    // The temporary file is made beside the target, so comparing the names in that folder before
    // and after shows a leftover.
    const auto before = names_in(c.folder);
    const auto written = write_private_file_atomically(c.target, "content");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error(), c.expected);
    EXPECT_EQ(names_in(c.folder), before) << c.target;
  }
  EXPECT_EQ(names_in(tree / "occupied"), std::set<std::string>{"inner"});
  EXPECT_EQ(read_file(tree / "plain"), "x");
}

// std::filesystem gives "/" as the parent path of "/", so a test for an empty parent alone would
// let it through.
TEST(AtomicWrite, PathWithoutParentIsRefused) {
  for (const char* target : {"/", ""}) {
    const auto written = write_private_file_atomically(target, "x");
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error(), std::string("cannot atomically write path without parent: ") + target);
  }
}

// Runs `body` in a child process after `restrict_child` has lowered a limit there, and
// gives back the text the child reported through a pipe.
std::string run_in_limited_child(const std::function<void()>& restrict_child,
                                 const std::function<std::string()>& body) {
  // The pipe is made before the fork so that both processes hold it. The limits are set in the
  // child alone, which leaves the test process and its later tests unaffected.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    restrict_child();
    const std::string report = body();
    // The child then leaves through _exit, so it neither runs the destructors that would remove
    // the parent's temporary tree nor flushes output buffers copied by the fork.
    [[maybe_unused]] const auto sent = ::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  // Reading ends when no write end is open, which is why the parent closes its own first. It reads
  // before waiting, so a child blocked on a full pipe can still finish.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return report;
}

// The hard limit is lowered along with the soft one, and an unprivileged process cannot raise it
// again, so this belongs in a child process.
void set_limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// Turns the result into plain text, the one form that run_in_limited_child can send back.
std::string write_outcome(const std::filesystem::path& target, std::string_view content) {
  const auto written = write_private_file_atomically(target, content);
  return written ? std::string("written") : written.error();
}

// `text` is `prefix`, a temporary name's 6 random characters, then `suffix`.
void expect_temp_name_between(const std::string& text, const std::string& prefix, const std::string& suffix) {
  // The size is checked first because substr throws when its start lies past the end. A failed
  // assertion leaves this helper only, and the calling test goes on.
  ASSERT_EQ(text.size(), prefix.size() + 6 + suffix.size()) << text;
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(text.substr(prefix.size() + 6), suffix);
}

TEST(AtomicWrite, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
  TempTree tree;
  const auto target = tree.file("memory/MEMORY.md", "old");

  const std::string report = run_in_limited_child(
      [] {
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. Once
        // it is ignored, the write fails with EFBIG and the error path runs.
        std::signal(SIGXFSZ, SIG_IGN);
        // Of the 64 bytes at most 4 fit, so the failure comes while writing the temporary file.
        // The limit does not apply to the pipe, so the report still gets out.
        set_limit(RLIMIT_FSIZE, 4);
      },
      [&] { return write_outcome(target, std::string(64, 'n')); });

  expect_temp_name_between(report, "failed to write private temp file " + (tree / "memory").string() + "/.tmp",
                           ": File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(tree / "memory"), std::set<std::string>{"MEMORY.md"});
}

TEST(AtomicWrite, TemporaryFileThatCannotBeCreatedIsNamedInTheText) {
  TempTree tree;
  const auto target = tree.file("profile.json", "old");

  const std::string report = run_in_limited_child(
      [] {
        // No descriptor left for the temporary file.
        const int lowest_free = ::open("/dev/null", O_RDONLY);
        ::close(lowest_free);
        // The limit is one above the highest number a new descriptor may get. If the lowest free
        // one is 5, a limit of 5 leaves 0 to 4, all taken, so the next open fails. Descriptors
        // already open, such as the pipe, keep working.
        set_limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free));
      },
      [&] { return write_outcome(target, "new"); });

  const std::string root = tree.root().string();
  expect_temp_name_between(report,
                           "failed to create private temp file in " + root +
                               ": Too many open files (os error 24) at path \"" + root + "/.tmp",
                           "\"");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"profile.json"});
}

TEST(LinkedPathRefusal, NamesTheLowestLinkedComponent) {
  TempTree tree;
  tree.file("real/file.txt", "x");
  tree.file("plain", "x");
  tree.link("file-link", tree / "real/file.txt");
  tree.link("dir-link", tree / "real");
  tree.link("dangling", tree / "missing");
  tree.link("real/inner-link", tree / "real");

  struct Case {
    std::string path;
    std::string linked;  // empty: the path passes
  };
  // The deepest link on the path is the one named: dir-link/inner-link/file.txt passes two links
  // and reports the second. Missing names below a link do not hide it, and a link without a target
  // still counts. A path that is missing or runs through a plain file passes, since no link is on
  // it.
  const std::vector<Case> cases = {
      {"file-link", "file-link"},
      {"dir-link/file.txt", "dir-link"},
      {"dir-link/missing/deeper", "dir-link"},
      {"dangling", "dangling"},
      {"dangling/below", "dangling"},
      {"dir-link/inner-link/file.txt", "dir-link/inner-link"},
      {"real/file.txt", ""},
      {"real", ""},
      {"no/such/path", ""},
      {"plain/below", ""},
  };
  for (const auto& c : cases) {
    const auto refused = refuse_linked_path(tree / c.path);
    if (c.linked.empty()) {
      EXPECT_TRUE(refused) << c.path << ": " << refused.error();
    } else {
      ASSERT_FALSE(refused) << c.path;
      // The text gives the path as it was asked for, not the place the link leads to.
      EXPECT_EQ(refused.error(), "Refusing linked path: " + (tree / c.linked).string()) << c.path;
    }
  }
}

TEST(EnsurePrivateDir, CreatesTheChainPrivatelyAndAcceptsAnExistingFolder) {
  TempTree tree;
  ASSERT_TRUE(ensure_private_dir(tree / "x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(tree / "x/y/z"));
  EXPECT_EQ(mode_of(tree / "x"), 0700u);
  EXPECT_EQ(mode_of(tree / "x/y/z"), 0700u);
  // An existing folder is accepted, so callers may repeat the call.
  EXPECT_TRUE(ensure_private_dir(tree / "x/y"));
}

TEST(EnsurePrivateDir, RefusesALinkedParentAndCreatesNothing) {
  TempTree tree;
  tree.dir("real");
  tree.link("junction", tree / "real");

  const auto ensured = ensure_private_dir(tree / "junction/new/deeper");

  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "Refusing linked path: " + (tree / "junction").string());
  // The links must be checked before the first folder is made, or new would already have appeared
  // inside real.
  EXPECT_TRUE(names_in(tree / "real").empty());
}

TEST(EnsurePrivateDir, FileInTheWayGivesTheSystemTextAlone) {
  TempTree tree;
  tree.file("taken", "x");
  const auto ensured = ensure_private_dir(tree / "taken");
  ASSERT_FALSE(ensured);
  // Unlike the atomic write, this call puts no step or path before the system's text.
  EXPECT_EQ(ensured.error(), "File exists (os error 17)");
}

TEST(DisplayPath, ShowsInvalidBytesAsReplacementCharacters) {
  // The valid two-byte character stays and the lone 0xFF becomes U+FFFD, bytes EF BF BD. The
  // literals are split before "b" because it would otherwise be read as another hex digit.
  EXPECT_EQ(display_path("/data/caf\xC3\xA9/a\xFF" "b"), "/data/caf\xC3\xA9/a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace kiv
