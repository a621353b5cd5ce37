/*
 * Copies attachments into the store and checks the records, the files on disk and the refusal
 * texts, then covers the text detection and preview helpers. The import tests go through one
 * wrapper that fixes the clock, so whole JSON records can be compared. An import checks the number
 * of entries, creates the store folder, and then handles the entries in order, stopping at the
 * first bad one. The helper tests are plain tables that need no store.
 */
#include "media/attachment_import.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "media/attachment_cache.hpp"
#include "media/attachment_preview.hpp"
#include "media_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class AttachmentImport : public testing::AttachmentStoreTest {
 protected:
  // The clock is passed in as a callable, and its fixed text comes back unchanged as importedAt.
  std::expected<Json, std::string> import(const std::vector<AttachmentImportRequest>& requests) {
    return import_attachment_copies(requests, [] { return std::string("2026-01-02T03:04:05.006Z"); });
  }
};

TEST_F(AttachmentImport, RefusesBadEntriesWithTheirTexts) {
  const std::string larger =
      "' is larger than 25 MB. Large media support packages need the Kiv-Server upload flow.";
  // The declared size and the real byte count are limited separately. Here the size is one over
  // the limit with no bytes; the next entry declares exactly the limit but carries one byte more.
  // Both also disagree with their own content, so the expected text shows that the size limit is
  // reported ahead of the mismatch.
  auto oversized_count = request("a", "big.bin", "");
  oversized_count.size = kMaxAttachmentBytes + 1;
  auto oversized_bytes = request("a", "big.bin", std::string(kMaxAttachmentBytes + 1, 'x'));
  oversized_bytes.size = kMaxAttachmentBytes;
  auto short_bytes = request("a", "clip:1.txt", std::string(9, 'x'));
  short_bytes.size = 10;
  const struct {
    AttachmentImportRequest entry;
    std::string error;
  } cases[] = {
      {oversized_count, "Attachment 'big.bin" + larger},
      {oversized_bytes, "Attachment 'big.bin" + larger},
      {short_bytes, "Attachment 'clip:1.txt' changed while importing. Please attach it again."},
      {request("", "a.txt", "x"), "Attachment id contains an unsafe path segment."},
      {request("..", "a.txt", "x"), "Attachment id contains an unsafe path segment."},
      {request("a/b", "a.txt", "x"), "Attachment id contains an unsafe path segment."},
      {request("a%b", "a.txt", "x"), "Attachment id contains an unsafe path segment."},
      {request("ok", " ... ", "x"), "Attachment file name is empty."},
  };
  for (const auto& c : cases) {
    const auto result = import({c.entry});
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  // No case got as far as a folder of its own.
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(AttachmentImport, CountIsCheckedBeforeAnythingIsCreated) {
  // Each entry would be valid alone, so only the count of nine can cause the refusal. The empty
  // list further down passes the count check and still creates the store folder.
  const std::vector<AttachmentImportRequest> nine(9, request("a", "a.txt", "x"));
  const auto refused = import(nine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Kiv can attach up to 8 files at once.");
  EXPECT_FALSE(fs::exists(root()));

  const auto empty = import({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (Json{{"attachments", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(AttachmentImport, WritesCopiesAndDescribesThem) {
  const std::string euro = "\xE2\x82\xAC";
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += euro;
  // Exactly the limit is accepted, which together with the refusal of one byte more makes the
  // limit inclusive.
  auto at_limit = request("big", "limit.bin", std::string(kMaxAttachmentBytes, 'z'));

  const auto result = import({request("  spaced-1  ", "a:b/c.png", "PNG", "image/png"),
                              request("id2", long_name, "", ""), at_limit});
  ASSERT_TRUE(result) << result.error();
  const Json& records = (*result)["attachments"];
  ASSERT_EQ(records.size(), 3u);

  const fs::path first = root() / "spaced-1" / "a_b_c.png";
  // The record keeps the id and name as they were given, while the path uses the trimmed id and a
  // name with ':' and '/' turned into '_'. Callers must therefore use localPath to find the copy,
  // not rebuild it from id and name.
  EXPECT_EQ(records[0], (Json{{"id", "  spaced-1  "},
                              {"importedAt", "2026-01-02T03:04:05.006Z"},
                              {"localPath", first.string()},
                              {"name", "a:b/c.png"},
                              {"size", 3u},
                              {"textPreview", nullptr},
                              {"type", "image/png"}}));
  EXPECT_EQ(read_file(first), "PNG");

  // The euro sign takes 3 bytes, so the 600-byte name is cut to 53 * 3 = 159 bytes. A 54th sign
  // would make 162, and the cut must not split a character.
  std::string cut_name;
  for (int i = 0; i < 53; ++i) cut_name += euro;
  const fs::path second = root() / "id2" / cut_name;
  EXPECT_EQ(records[1]["localPath"], second.string());
  EXPECT_EQ(records[1]["type"], "");
  EXPECT_EQ(records[1]["name"], long_name);
  EXPECT_TRUE(fs::is_regular_file(second));
  EXPECT_EQ(fs::file_size(second), 0u);

  EXPECT_EQ(records[2]["type"], "file");
  EXPECT_EQ(fs::file_size(root() / "big" / "limit.bin"), kMaxAttachmentBytes);
}

TEST_F(AttachmentImport, SameIdReplacesOrAddsAndEarlierCopiesSurviveAFailure) {
  ASSERT_TRUE(import({request("a", "one.txt", "first")}));
  // The third entry fails after the first two are on disk. There is no rollback: the replaced and
  // the added file stay, although the caller receives only the error and no records.
  const auto again = import({request("a", "one.txt", "second"), request("a", "two.txt", "other"),
                             request("bad/id", "three.txt", "never")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Attachment id contains an unsafe path segment.");
  EXPECT_EQ(read_file(root() / "a" / "one.txt"), "second");
  EXPECT_EQ(read_file(root() / "a" / "two.txt"), "other");
  EXPECT_FALSE(fs::exists(root() / "bad"));
}

// The store lock is process-wide, so the poisoning runs in a child process of its own.
TEST_F(AttachmentImport, AFaultUnderTheStoreLockRefusesEveryLaterLockedBody) {
  // This style starts the test program afresh for the child instead of continuing from a plain
  // fork, so the child does not depend on threads or locks of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          // The clock runs while the store lock is held, and its exception passes through the
          // import to the catch below. From then on stats, clear and import must all return the
          // poisoned text, or the child exits with 1.
          import_attachment_copies({request("a", "a.txt", "x")},
                                   []() -> std::string { throw std::runtime_error("clock failed"); });
        } catch (const std::runtime_error&) {
        }
        const auto poisoned = std::unexpected(std::string("poisoned lock: another task failed inside"));
        const bool refused = attachment_cache_stats() == poisoned && clear_attachment_cache({}) == poisoned &&
                             import({}) == poisoned;
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AttachmentTextLike, DecidesOnTypeThenName) {
  // Type and extension ignore case, and either is enough. A text/ type matches even with
  // parameters, but application/json must be the whole type: with a charset added, x.bin is
  // refused and x.json passes on its name alone.
  const struct {
    std::string type, name;
    bool text_like;
  } cases[] = {
      {"file", "NOTES.MD", true},
      {"text/plain; charset=utf-8", "data.bin", true},
      {"Application/JSON", "x.bin", true},
      {"application/json; charset=utf-8", "x.bin", false},
      {"application/json; charset=utf-8", "x.json", true},
      {"", "script.jsxbin", true},
      {"image/png", "photo.png", false},
      {"application/x-subrip", "subs", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_text_like_attachment(c.type, c.name), c.text_like) << c.type << " " << c.name;
}

TEST(AttachmentTextPreview, CleansAndCutsText) {
  const std::string truncated = std::string(kPreviewTruncatedMarker);
  const std::string cafe = "caf\xC3\xA9";  // 4 characters, 5 bytes
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += cafe;  // exactly 12,000 characters
  // The limit counts characters, not bytes: long_text is 12,000 characters in 15,000 bytes and
  // comes back whole, while one more character brings the cut and the marker. CRLF becomes LF, but
  // a lone CR stays. A NUL, invalid UTF-8 or nothing but whitespace gives no preview.
  const struct {
    std::string content;
    std::optional<std::string> preview;
  } cases[] = {
      {"  hello\r\nworld\r\n  ", "hello\nworld"},
      {"lone\rcarriage", "lone\rcarriage"},
      {std::string("nul\0byte", 8), std::nullopt},
      {"bad \xFF utf8", std::nullopt},
      {" \n\r\n\t ", std::nullopt},
      {long_text, long_text},
      {long_text + "!", long_text + truncated},
      {long_text + "\r\n!", long_text + truncated},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_text_preview(c.content), c.preview) << c.content.substr(0, 20);
}

}  // namespace
}  // namespace kiv
