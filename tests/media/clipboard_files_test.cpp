// Files copied in the file manager: their entries and the guarded read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/clipboard_files.hpp"
#include "platform/fs_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Describing a path does not need the file to exist: movie.MOV is on disk and has size 4, while
// the missing files get size 0 and no error.
TEST(ClipboardFiles, EntriesTakeNameSizeAndType) {
  const testing::TempTree tree;
  const auto movie = tree.file("movie.MOV", "1234");
  // The type follows from the extension in either case, so .MOV gives video/quicktime, and .zip
  // falls back to application/octet-stream. In the name, the stray byte E9 becomes the replacement
  // character, EF BF BD in UTF-8, while the path keeps its bytes. "/" and "/x/.." have no last
  // part usable as a name. A string as expected value marks an error.
  const struct {
    std::string path;
    Json expected;
  } cases[] = {
      {movie.string(), {{"path", movie.string()}, {"name", "movie.MOV"}, {"size", 4u}, {"mimeType", "video/quicktime"}}},
      {(tree / "report.pdf").string(),
       {{"path", (tree / "report.pdf").string()}, {"name", "report.pdf"}, {"size", 0u}, {"mimeType", "application/pdf"}}},
      {"/x/photo.JPEG", {{"path", "/x/photo.JPEG"}, {"name", "photo.JPEG"}, {"size", 0u}, {"mimeType", "image/jpeg"}}},
      {"/x/archive.zip",
       {{"path", "/x/archive.zip"}, {"name", "archive.zip"}, {"size", 0u}, {"mimeType", "application/octet-stream"}}},
      {"/x/clip.webm", {{"path", "/x/clip.webm"}, {"name", "clip.webm"}, {"size", 0u}, {"mimeType", "video/webm"}}},
      {"/x/caf\xE9.png", {{"path", "/x/caf\xE9.png"}, {"name", "caf\xEF\xBF\xBD.png"}, {"size", 0u}, {"mimeType", "image/png"}}},
      {"/", Json("Pasted file has no name")},
      {"/x/..", Json("Pasted file has no name")},
  };
  for (const auto& c : cases) {
    const auto entry = describe_clipboard_path(c.path);
    if (c.expected.is_string()) {
      EXPECT_EQ(Json(entry.error()), c.expected) << c.path;
    } else {
      // The non-UTF-8 path itself is carried as bytes; compare the other members.
      ASSERT_TRUE(entry) << c.path;
      EXPECT_EQ(entry->name, c.expected["name"]) << c.path;
      EXPECT_EQ(entry->size, c.expected["size"]) << c.path;
      EXPECT_EQ(entry->mime_type, c.expected["mimeType"]) << c.path;
      EXPECT_EQ(entry->path, c.path);
    }
  }
}

TEST(ClipboardFiles, ReadsOnlyListedPlainFilesUpTo25MiB) {
  const testing::TempTree tree;
  // The two sizes sit on either side of the limit: exactly the maximum is read, and one byte more
  // is refused.
  const auto exact = tree.file("exact.bin", std::string(kMaxClipboardFileBytes, 'e'));
  const auto over = tree.file("over.bin", std::string(kMaxClipboardFileBytes + 1, 'o'));
  const auto folder = tree.dir("folder");
  const auto small = tree.file("small.txt", "hi");
  // The file exists and can be read, so its refusal below comes from the list alone.
  const auto unlisted = tree.file("unlisted.txt", "secret");
  // small.txt is listed with a slash at the end and asked for below with "./" inside, so the match
  // must compare paths in a normal form, not as raw text.
  const std::vector<std::string> listed = {exact.string(), over.string(), folder.string(), small.string() + "/",
                                           (tree / "gone.txt").string()};
  EXPECT_EQ(read_clipboard_file_bytes(listed, exact.string())->size(), kMaxClipboardFileBytes);
  EXPECT_EQ(read_clipboard_file_bytes(listed, over.string()).error(), "Attachment is larger than 25 MB.");
  EXPECT_EQ(read_clipboard_file_bytes(listed, folder.string()).error(), "Only files can be attached.");
  EXPECT_EQ(read_clipboard_file_bytes(listed, (tree / "./small.txt").string()).value(), "hi");
  EXPECT_EQ(read_clipboard_file_bytes(listed, unlisted.string()).error(),
            "File is no longer on the clipboard. Copy it again.");
  EXPECT_EQ(read_clipboard_file_bytes({}, small.string()).error(), "File is no longer on the clipboard. Copy it again.");
  // gone.txt is listed but was not created, so it passes the list check and fails at the file
  // system.
  EXPECT_EQ(read_clipboard_file_bytes(listed, (tree / "gone.txt").string()).error(),
            "Cannot stat pasted file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
