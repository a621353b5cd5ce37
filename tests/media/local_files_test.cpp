// Delivered files: kinds, the path rule, pixel sizes from headers, expressions and opening.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "media/delivery_kind.hpp"
#include "media/image_files.hpp"
#include "media/local_files.hpp"
#include "media/media_dimensions.hpp"
#include "platform/fs_fixture.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::run_tool_ok;

// Nothing is created under /d, so both answers have to come from the name alone. Case is ignored
// (`PNG`, `MOV`), only the last extension counts (`archive.tar.sh` is judged as `sh`), and `.txt`
// has no extension because a leading dot starts a hidden name. An extension that is not valid
// UTF-8 falls back to `other`.
TEST(DeliveryKinds, KindsAndRefusedExtensions) {
  const struct {
    const char* name;
    const char* kind;
    bool executable;
  } cases[] = {
      {"photo.PNG", "image", false},   {"art.psd", "image", false},     {"clip.webm", "other", false},
      {"clip.MOV", "video", false},    {"vector.svg", "other", false},  {"noextension", "other", false},
      {"README.TXT", "expression", false}, {".txt", "other", false},    {"song.aiff", "audio", false},
      {"comp.aepx", "project", false}, {"tool.jsx", "script", true},    {"setup.EXE", "other", true},
      {"run.command", "other", true},  {"a.AppleScript", "other", true}, {"x.jsxbin", "script", true},
      {"archive.tar.sh", "other", true}, {"name.\xFF", "other", false},
  };
  for (const auto& c : cases) {
    // Kind and executability are separate answers: `tool.jsx` is a `script` and executable, while
    // `setup.EXE` is executable with the plain kind `other`.
    EXPECT_EQ(delivery_asset_kind(fs::path("/d") / c.name), c.kind) << c.name;
    EXPECT_EQ(is_executable_extension(fs::path("/d") / c.name), c.executable) << c.name;
  }
}

// The opening check looks further than the kind table does: a desktop launcher is refused by its
// extension in any case, and a `.txt` file is refused once its mode carries an execute bit.
TEST(DeliveryKinds, LauncherAndExecuteBitAreRefusedToo) {
  const testing::TempTree tree;
  const auto notes = tree.file("notes.txt", "x");
  EXPECT_FALSE(refuses_default_opening(notes));
  EXPECT_TRUE(refuses_default_opening(tree.file("app.Desktop", "[Desktop Entry]")));
  const auto script = tree.file("script.txt", "#!/bin/sh\n");
  // One execute bit is enough, whoever it belongs to. `replace` sets the whole mode, giving 0744,
  // 0654 and 0645 in turn, so no bit from an earlier round can cause a later refusal.
  for (const auto bit : {S_IXUSR, S_IXGRP, S_IXOTH}) {
    fs::permissions(script, fs::perms(0644 | bit), fs::perm_options::replace);
    EXPECT_TRUE(refuses_default_opening(script)) << bit;
  }
}

TEST(ImageFiles, ContentTypesAndRelativeImagePaths) {
  // Types follow the extension in any case. `image.bmp`, a name without extension and the hidden
  // name `.png` all get the generic type.
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"icon.SVG", "image/svg+xml"}, {"a.jpeg", "image/jpeg"}, {"a.JPG", "image/jpeg"}, {"a.webp", "image/webp"},
           {"image.bmp", "application/octet-stream"}, {"noext", "application/octet-stream"},
           {".png", "application/octet-stream"}, {"a.gif", "image/gif"}}) {
    EXPECT_EQ(image_mime_type_for_path(name), type) << name;
  }
  // Blanks around the text are ignored, but text that is empty after trimming fails. A `.` is
  // accepted inside the path (`a/./b.svg`) and refused at its start (`./cover.png`), and `..` is
  // refused even where the path would stay inside. `C:` is an ordinary part of a name here.
  for (const auto& [text, relative] : std::vector<std::pair<std::string, bool>>{
           {"assets/cover.png", true}, {"  cover.PNG \t", true}, {".hidden/cover.webp", true}, {"a/./b.svg", true},
           {"/abs/cover.png", false}, {"a/../cover.png", false}, {"./cover.png", false}, {"cover.tiff", false},
           {"", false}, {"   ", false}, {"C:cover.png", true}}) {
    EXPECT_EQ(is_relative_image_path(text), relative) << text;
  }
}

TEST(ImageFiles, DataUrlOfARelativeImage) {
  const testing::TempTree tree;
  // The explicit length 6 keeps the zero byte, which would otherwise end the string after four
  // bytes. The six bytes encode to the eight characters `iVBORwB4` expected below.
  tree.file("skill/images/cover.png", std::string("\x89PNG\0x", 6));
  tree.file("skill/cover.png ", "blank");
  tree.dir("skill/folder.png");
  // The target is a valid image inside the same folder, so the null result below is due to the
  // link itself and not to where it leads.
  tree.link("skill/linked.png", tree / "skill/images/cover.png");
  const auto folder = tree / "skill";
  EXPECT_EQ(read_relative_image_data_url(folder, "images/cover.png"), "data:image/png;base64,iVBORwB4");
  // Tested trimmed, read as written: the blank is part of the name and of the type.
  EXPECT_EQ(read_relative_image_data_url(folder, "cover.png "), "data:application/octet-stream;base64,Ymxhbms=");
  EXPECT_EQ(read_relative_image_data_url(folder, "folder.png"), std::nullopt);
  EXPECT_EQ(read_relative_image_data_url(folder, "linked.png"), std::nullopt);
  EXPECT_EQ(read_relative_image_data_url(folder, "missing.png"), std::nullopt);
  // This path leads back to the existing cover, so it is the `..` that gets refused, not a missing
  // file.
  EXPECT_EQ(read_relative_image_data_url(folder, "../skill/images/cover.png"), std::nullopt);
}

TEST(ImageFiles, PreviewEntryOfAnImageInsideTheFolder) {
  const testing::TempTree tree;
  // The content holds zero bytes, so its length is passed explicitly; the decoded data URL is
  // later compared with all 20 bytes.
  const std::string gif_bytes("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00;", 20);
  tree.file("skill/art/Spin.GIF", gif_bytes);
  tree.file("skill/art/still.png", "png");
  tree.file("skill/art/notes.txt", "text");
  tree.file("outside.png", "png");
  const auto folder = tree / "skill";

  const auto entry = clipboard_image_entry_json(folder, "art/Spin.GIF");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["animated"], true);
  EXPECT_EQ((*entry)["mimeType"], "image/gif");
  EXPECT_EQ((*entry)["path"], "art/Spin.GIF");
  const std::string data_url = (*entry)["dataUrl"];
  const std::string prefix = "data:image/gif;base64,";
  ASSERT_TRUE(data_url.starts_with(prefix)) << data_url;
  // Decoding the payload again shows that the file went through byte for byte, zeros included.
  EXPECT_EQ(base64_decode(data_url.substr(prefix.size())), gif_bytes);
  // The keys come out in byte order, as the page receives them.
  EXPECT_EQ(entry->dump().find("{\"animated\""), 0u);

  const auto still = clipboard_image_entry_json(folder, " art/still.png");
  ASSERT_FALSE(still) << "the blank belongs to the name, which does not exist";
  ASSERT_TRUE(clipboard_image_entry_json(folder, "art/still.png"));
  EXPECT_EQ((*clipboard_image_entry_json(folder, "art/still.png"))["animated"], false);

  // Apart from `art/missing.png`, each of these names an existing file. They are refused for being
  // absolute, for climbing out of the folder with `..`, or for lacking an image extension.
  for (const std::string& refused : std::vector<std::string>{"art/missing.png", (tree / "outside.png").string(),
                                                             "../outside.png", "art/../../outside.png", "art/notes.txt"}) {
    EXPECT_EQ(clipboard_image_entry_json(folder, refused), std::nullopt) << refused;
  }
}

// Each test gets a fresh tree with one real root, `media`. `tree_` must stay the first member,
// because the initializers of `root_` and `roots_` use it. The first root in the list is not
// created, so every lookup also has to get past a root that does not exist.
class DeliveryPaths : public ::testing::Test {
 protected:
  testing::TempTree tree_;
  fs::path root_ = tree_.dir("media");
  std::vector<fs::path> roots_ = {tree_ / "missing-root", root_};
};

// Resolving needs no existing file: `new/missing.mov` passes although neither its folder nor the
// file is there. The root itself counts as outside, with or without a trailing slash. For a link
// on the way, the refusal names the linked folder, not the whole path asked for.
TEST_F(DeliveryPaths, OnlyAbsoluteUnlinkedPathsStrictlyInsideARoot) {
  const std::string traversal = "Delivery paths must be absolute without traversal.";
  const std::string outside = "Delivery path is outside the allowed Kiv media folders.";
  tree_.file("media/a.png", "x");
  tree_.file("other/b.png", "x");
  tree_.link("media/linked", tree_ / "other");
  const struct {
    std::string path;
    std::string expected;  // the canonical path, or the refusal
  } cases[] = {
      {(root_ / "a.png").string(), (root_ / "a.png").string()},
      {(root_ / "./sub/../a.png").string(), traversal},
      {"media/a.png", traversal},
      {(root_ / "new/missing.mov").string(), (root_ / "new/missing.mov").string()},
      {root_.string(), outside},
      {root_.string() + "/", outside},
      {(tree_ / "other/b.png").string(), outside},
      {(root_ / "linked/b.png").string(), "Refusing linked path: " + (root_ / "linked").string()},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_delivery_path(roots_, c.path);
    // Success and refusal are folded into one string, so a path that resolves where a refusal is
    // expected fails with both texts shown.
    EXPECT_EQ(resolved ? resolved->string() : resolved.error(), c.expected) << c.path;
  }
  // The same missing path resolved above. The file variant adds the demand for an existing regular
  // file, which a folder does not meet either.
  EXPECT_EQ(resolve_delivery_file(roots_, (root_ / "new/missing.mov").string()).error(),
            "Delivery path must be an existing regular file.");
  EXPECT_EQ(resolve_delivery_file(roots_, tree_.dir("media/folder").string()).error(),
            "Delivery path must be an existing regular file.");
}

// The limit is inclusive: exactly `kMaxExpressionBytes` is read and one byte more is refused.
// `over.TXT` gets the size error and not the type error, which shows that the upper-case extension
// is accepted.
TEST_F(DeliveryPaths, ExpressionsAreBoundedUtf8TextFiles) {
  const auto exact = tree_.file("media/exact.txt", std::string(kMaxExpressionBytes, 'a'));
  const auto over = tree_.file("media/over.TXT", std::string(kMaxExpressionBytes + 1, 'a'));
  const auto markdown = tree_.file("media/readme.md", "x");
  // In UTF-8 the byte 0xE9 opens a three-byte sequence. Here the file ends right after it, so the
  // text is invalid.
  const auto latin1 = tree_.file("media/latin1.txt", "caf\xE9");
  EXPECT_EQ(read_delivery_expression(roots_, exact.string())->size(), kMaxExpressionBytes);
  EXPECT_EQ(read_delivery_expression(roots_, over.string()).error(), "Expression file is too large.");
  EXPECT_EQ(read_delivery_expression(roots_, markdown.string()).error(), "Expected an expression text file.");
  EXPECT_EQ(read_delivery_expression(roots_, latin1.string()).error(), "stream did not contain valid UTF-8");
}

// Stands in for the shell and keeps the paths handed to the default application. Its other calls
// do nothing.
class OpenerRecorder : public ShellPort {
 public:
  void emit_to_all_pages(const std::string&, const std::string&) override {}
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}
  // Reports success for every path, so an error seen by the test comes from the checks made before
  // the shell is called.
  std::expected<void, std::string> open_with_default_application(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
};

TEST_F(DeliveryPaths, OpeningRefusesProgramsAndLaunchers) {
  OpenerRecorder shell;
  const std::string refused = "This file type cannot be opened from Kiv.";
  const auto notes = tree_.file("media/notes.txt", "x");
  const auto script = tree_.file("media/script.txt", "#!/bin/sh\n");
  fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
  // Each file is created first, so the refusal is about its type and not about a missing file.
  for (const auto* name : {"setup.EXE", "tool.jsx", "run.command", "app.desktop"}) {
    EXPECT_EQ(open_delivery_file(shell, roots_, tree_.file(fs::path("media") / name, "x").string()).error(), refused)
        << name;
  }
  EXPECT_EQ(open_delivery_file(shell, roots_, script.string()).error(), refused);
  EXPECT_EQ(open_delivery_file(shell, roots_, (root_ / "gone.txt").string()).error(),
            "Delivery path must be an existing regular file.");
  ASSERT_TRUE(open_delivery_file(shell, roots_, notes.string()));
  // The recorder is shared by all the calls above, so a single entry also proves that no refused
  // file reached the shell.
  EXPECT_EQ(shell.opened, std::vector<std::string>{notes.string()});
}

TEST_F(DeliveryPaths, ImageSizesComeFromHeaders) {
  // `convert` picks the output format from the extension in `name`, and `size` is width by height.
  // The sizes differ in both directions for the formats that are read, so swapped values would
  // show.
  const auto make = [&](const std::string& name, const std::string& size) {
    const auto path = root_ / name;
    run_tool_ok({"convert", "-size", size, "xc:#336699", path.string()});
    return path;
  };
  EXPECT_EQ(read_image_dimensions(make("a.png", "31x17")), (PixelSize{31, 17}));
  EXPECT_EQ(read_image_dimensions(make("b.jpg", "40x9")), (PixelSize{40, 9}));
  EXPECT_EQ(read_image_dimensions(make("c.gif", "7x5")), (PixelSize{7, 5}));
  EXPECT_EQ(read_image_dimensions(make("d.webp", "12x34")), (PixelSize{12, 34}));
  const auto psd = make("e.psd", "21x13");
  EXPECT_EQ(read_image_dimensions(psd), (PixelSize{21, 13}));
  // A PNG with the wrong name is typed by its leading bytes.
  fs::copy_file(root_ / "a.png", root_ / "renamed.gif");
  EXPECT_EQ(read_image_dimensions(root_ / "renamed.gif"), (PixelSize{31, 17}));
  // A valid image in a format that is not read gives no size instead of an error, just like the
  // cut-off headers below.
  EXPECT_EQ(read_image_dimensions(make("f.bmp", "3x3")), std::nullopt);
  EXPECT_EQ(read_image_dimensions(tree_.file("media/short.psd", "8BPS")), std::nullopt);
  EXPECT_EQ(read_image_dimensions(tree_.file("media/broken.png", "\x89PNG\r\n")), std::nullopt);
  // Version 2 (large document) headers are not read.
  std::string bytes = testing::read_file(psd);
  // The version is a big-endian 16-bit number at offsets 4 and 5, so changing the low byte turns 1
  // into 2 and leaves the rest of a readable file intact.
  bytes[5] = 2;
  EXPECT_EQ(read_image_dimensions(tree_.file("media/v2.psd", bytes)), std::nullopt);
}

TEST_F(DeliveryPaths, VideoSizesComeFromTheTrackHeader) {
  // Builds a short clip from a generated silent track and a 64x36 test picture. The order of the
  // `-map` options puts the audio track first in the file.
  const auto clip = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                                     "-f", "lavfi", "-i", "testsrc=size=64x36:rate=5", "-t", "0.4",
                                     "-map", "0:a", "-map", "1:v", "-c:v", "mpeg4", "-c:a", "aac"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((root_ / name).string());
    run_tool_ok(argv);
    return root_ / name;
  };
  // The audio track comes first; the video track's size is the answer.
  const auto landscape = clip("audio-first.mp4", {});
  EXPECT_EQ(read_video_dimensions(landscape), (PixelSize{64, 36}));
  EXPECT_EQ(read_video_dimensions(clip("movie.mov", {})), (PixelSize{64, 36}));
  // The streams are copied, not encoded again, so the stored frames remain 64x36. Only the
  // rotation mark can turn the answer into 36x64.
  run_tool_ok({"ffmpeg", "-v", "error", "-y", "-i", landscape.string(), "-c", "copy", "-map", "0", "-metadata:s:v:0", "rotate=90",
               (root_ / "portrait.mp4").string()});
  EXPECT_EQ(read_video_dimensions(root_ / "portrait.mp4"), (PixelSize{36, 64}));
  // A complete 16-byte `ftyp` box with nothing after it. The literal is split because `\x10f`
  // would be read as one longer hex escape.
  EXPECT_EQ(read_video_dimensions(tree_.file("media/no-moov.mp4", std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16))),
            std::nullopt);
  // The box header declares 0x100, or 256, bytes, but the file ends after the 8 header bytes.
  EXPECT_EQ(read_video_dimensions(tree_.file("media/truncated.mp4", std::string("\0\0\1\0moov", 8))), std::nullopt);
}

}  // namespace
}  // namespace kiv
