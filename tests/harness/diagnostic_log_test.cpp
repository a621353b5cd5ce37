/*
 * Checks the diagnostic log from both ends: the writer that frames, cuts, rotates and protects the
 * file, and the redaction that keeps secrets out of it. The fixture gives each of its tests a log
 * record pointing into a temporary folder; tests write entries through it and then compare the
 * file's bytes. Redaction is also tested as a plain text function, and the last test sends a real
 * shell's error stream through both.
 */
#include "harness/diagnostic_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/time.hpp"
#include "harness/log_redaction.hpp"
#include "harness/stderr_log.hpp"
#include "platform/process/child_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// file to exist must check for that.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The "[<ms>] " frame of an entry written now.
std::size_t frame_size() { return ("[" + std::to_string(unix_millis_now()) + "] ").size(); }

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // The logs folder is not created here; the first write has to make it, which the permission test
  // relies on.
  DiagnosticLogTest() { log_.log_path = dir_.path() / "logs" / "harness-sidecar.log"; }
  fs::path path() const { return *log_.log_path; }
  fs::path rotated() const { return dir_.path() / "logs" / "harness-sidecar.log.1"; }

  ScopedTempDir dir_;
  HarnessDiagnosticLog log_;
};

TEST_F(DiagnosticLogTest, EntriesAreCappedAtFiveMebibytesOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::size_t entry_size;       // frame included
    std::size_t euro_at;          // where a three-byte character starts in the entry, 0 for none
    std::size_t expected_line;    // newline included
    bool truncated;
  };
  // The mark and its newline take 13 bytes, so a cut entry keeps at most kLogLineLimit - 13. In
  // the last case the character starts 14 bytes before the limit and that cut would split it, so
  // the cut moves back by one and the line ends one byte short of the limit.
  const Case cases[] = {
      {"one byte under 5 MiB: whole", kLogLineLimit - 1, 0, kLogLineLimit, false},
      {"exactly 5 MiB: cut", kLogLineLimit, 0, kLogLineLimit, true},
      {"cut inside a character falls before it", kLogLineLimit + 100, kLogLineLimit - 14, kLogLineLimit - 1, true},
  };
  for (const auto& c : cases) {
    fs::remove(path());
    // The frame counts towards the entry size, so it is taken off the text. The clock may move on
    // before the write, but the number of digits stays the same.
    std::string text(c.entry_size - frame_size(), 'x');
    if (c.euro_at) text.replace(c.euro_at - frame_size(), 3, euro);
    write_harness_log_entry(log_, text);
    const std::string line = read_file(path());
    EXPECT_EQ(line.size(), c.expected_line) << c.name;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n') << c.name;
    EXPECT_EQ(line.ends_with(" [truncated]\n"), c.truncated) << c.name;
    if (c.euro_at) {
      EXPECT_EQ(line.find(euro), std::string::npos) << c.name;
    }
  }
}

TEST_F(DiagnosticLogTest, RotatesWhenTheLineWouldPassTheLimit) {
  struct Case {
    const char* name;
    std::size_t line_size;
    bool rotates;
  };
  // The log already holds all but 880 bytes of the limit. A line of 880, newline included, fills
  // it exactly and stays; one of 1000 would pass it, so the old file moves aside first and
  // replaces the older copy.
  const Case cases[] = {{"exactly the room left", 880, false}, {"more than the room left", 1000, true}};
  for (const auto& c : cases) {
    fs::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << std::string(kLogLineLimit - 880, 'o');
    std::ofstream(rotated(), std::ios::binary) << "older copy";
    write_harness_log_entry(log_, std::string(c.line_size - 1 - frame_size(), 'n'));
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(rotated()), kLogLineLimit - 880) << c.name;
      EXPECT_EQ(fs::file_size(path()), c.line_size) << c.name;
    } else {
      EXPECT_EQ(read_file(rotated()), "older copy") << c.name;
      EXPECT_EQ(fs::file_size(path()), kLogLineLimit) << c.name;
    }
  }
}

TEST_F(DiagnosticLogTest, FileAndFolderArePrivateAndEntriesRedacted) {
  // Duplicates, empty strings and nullopt are not stored. An empty secret would match at every
  // position of a text.
  push_unique_string(log_.known_secrets, "tok-123");
  push_unique_string(log_.known_secrets, "tok-123");
  push_unique_string(log_.known_secrets, "");
  push_unique_string(log_.known_secrets, std::nullopt);
  EXPECT_EQ(log_.known_secrets, std::vector<std::string>{"tok-123"});
  log_harness_entry(log_, "started with tok-123");
  const std::string content = read_file(path());
  EXPECT_TRUE(content.starts_with("[")) << content;
  EXPECT_TRUE(content.ends_with("] started with [REDACTED]\n")) << content;
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The announcement is made once per log record (one per process in the program).
TEST(DiagnosticLog, WithoutAPathTheFirstFailureIsAnnouncedOnce) {
  HarnessDiagnosticLog log;
  ::testing::internal::CaptureStderr();
  write_harness_log_entry(log, "first");
  write_harness_log_entry(log, "second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Kiv harness: diagnostic log unavailable (Other)\n");
}

TEST(DiagnosticLog, UnwritableFolderNamesTheErrorKind) {
  ScopedTempDir dir;
  // A plain file stands where the folder should be, so the folder cannot be created and the entry
  // is lost, with only the announcement to show for it.
  std::ofstream(dir.path() / "file") << "x";
  HarnessDiagnosticLog log;
  log.log_path = dir.path() / "file" / "harness-sidecar.log";
  ::testing::internal::CaptureStderr();
  write_harness_log_entry(log, "lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Kiv harness: diagnostic log unavailable (AlreadyExists)\n");
}

TEST(LogRedaction, SecretsAndTokenFormsAreReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string expected;
  };
  // Known secrets are replaced as they stand and in their JSON-escaped form, longest first: taking
  // abc before abcdef would leave [REDACTED]def. The cases with an empty list rest on the shape of
  // the text alone. There a quoted value loses its quotes too, and a lower-case bearer comes out
  // as Bearer.
  const Case cases[] = {
      {"longer secret goes whole before the one it starts with", {"abc", "abcdef"}, "abcdef abc", "[REDACTED] [REDACTED]"},
      {"JSON-escaped form of a secret", {"a\"b\\c\n"}, R"({"v":"a\"b\\c\n"} a"b\c)" "\n",
       R"({"v":"[REDACTED]"} [REDACTED])"},
      {"control character escaped with lower-case hex", {"k\x1f"}, R"(x "k\u001f")", R"(x "[REDACTED]")"},
      {"nested JSON keeps the secret out", {"s3cr3t"}, R"({"a":{"b":["s3cr3t"]}})", R"({"a":{"b":["[REDACTED]"]}})"},
      {"lower-case bearer, token ends at the comma", {}, "auth: bearer abc.def-123, next", "auth: Bearer [REDACTED], next"},
      {"bearer inside a word is left", {}, "xBearer abc", "xBearer abc"},
      {"key of the secret-key form after a space", {}, "key sk-ant_01-XyZ end", "key [REDACTED] end"},
      {"upper-case prefix counts", {}, "SK-abc", "[REDACTED]"},
      {"prefix inside a word is left", {}, "task-force ask-me", "task-force ask-me"},
      {"quoted sessionToken with escaped quote", {}, R"({"sessionToken": "ab\"cd", "x":1})",
       R"({"sessionToken": [REDACTED], "x":1})"},
      {"upper-case x-api-key keeps = and ;", {}, "X-API-KEY=v;rest", "X-API-KEY=[REDACTED];rest"},
      {"single-quoted value", {}, "'sessiontoken' : 'a b'", "'sessiontoken' : [REDACTED]"},
      {"auth token variable", {}, "ANTHROPIC_AUTH_TOKEN=xyz other", "ANTHROPIC_AUTH_TOKEN=[REDACTED] other"},
      {"invalid UTF-8 around a secret", {"tok"}, "\xff tok \xfe", "\xff [REDACTED] \xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_log_secrets(c.text, c.secrets), c.expected) << c.name;
    // Entries are redacted again when written: a second pass changes nothing.
    EXPECT_EQ(redact_log_secrets(c.expected, c.secrets), c.expected) << c.name;
  }
}

TEST(LogRedaction, HugeQuotedValueIsStillRedacted) {
  // An escaped quote follows the five million letters, so the value must run on to the next quote;
  // stopping early would leave the b in the log.
  const std::string text = "sessionToken=\"" + std::string(5'000'000, 'a') + "\\\"b\" tail";
  EXPECT_EQ(redact_log_secrets(text, {}), "sessionToken=[REDACTED] tail");
}

TEST(StderrLog, EveryLineBecomesOneRedactedEntry) {
  ScopedTempDir dir;
  auto log = std::make_shared<HarnessDiagnosticLog>();
  log->log_path = dir.path() / "harness-sidecar.log";
  log->known_secrets = {"hunter2"};
  ChildSpec spec;
  spec.program = "/bin/sh";
  // Six lines: one ending in CR LF, an empty one, one with the secret, one of 5 MiB plus one byte,
  // and two more, the last without a newline. The CR is dropped, and the oversized line becomes a
  // note without stopping the lines after it.
  spec.args = {"-c",
               "printf 'one\\r\\n\\npassword hunter2\\n' >&2; head -c 5242881 /dev/zero | tr '\\0' a >&2; "
               "printf '\\nafter\\nlast without newline' >&2"};
  spec.stdin_mode = ChildStream::Null;
  spec.stdout_mode = ChildStream::Null;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Draining comes before wait: the child writes more than a pipe normally holds and would never
  // exit if nobody read it.
  log_sidecar_stderr_lines(log, 42, (*child)->take_stderr());
  (*child)->wait();
  std::vector<std::string> entries;
  std::istringstream lines(read_file(*log->log_path));
  // Strips the time frame, which differs from run to run. Its closing bracket is the first in the
  // entry, so a later [REDACTED] is not touched.
  for (std::string line; std::getline(lines, line);) entries.push_back(line.substr(line.find("] ") + 2));
  const std::vector<std::string> expected = {
      "pid=42 stderr: one",         "pid=42 stderr: ",      "pid=42 stderr: password [REDACTED]",
      "pid=42 stderr: [oversized line omitted]", "pid=42 stderr: after", "pid=42 stderr: last without newline"};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace kiv
