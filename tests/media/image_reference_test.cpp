// Reference images and thumbnails of local images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "media/image_reference.hpp"
#include "media/image_thumbnail.hpp"
#include "media/media_roots.hpp"
#include "media/raster.hpp"
#include "media_fixture.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::run_tool_ok;

// Gives each test its own home and temporary folder, and makes real pictures with ImageMagick so
// that the decoders meet genuine files.
class LocalImages : public testing::AttachmentStoreTest {
 protected:
  LocalImages() {
    // The temporary snapshots folder lies in this test's own temporary folder.
    fs::create_directories(home_.root() / "tmp");
    ::setenv("TMPDIR", (home_.root() / "tmp").c_str(), 1);
  }
  // The variable belongs to the whole process, so it must not go on pointing into this test's
  // folder once the test is over.
  ~LocalImages() override { ::unsetenv("TMPDIR"); }

  fs::path image(const fs::path& path, const std::vector<std::string>& args) {
    fs::create_directories(path.parent_path());
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output path goes last, where convert expects it, and its extension selects the format
    // written.
    argv.push_back(path.string());
    run_tool_ok(argv);
    return path;
  }
  fs::path png(const fs::path& path) { return image(path, {"-size", "3x2", "xc:red"}); }

  static ReadThumbnailRequest request(const fs::path& path, std::optional<std::string> project = std::nullopt) {
    // The fields are path, thumbnail size, project folder and the recorded session images; reading
    // a reference needs no size or list here.
    return {path.string(), std::nullopt, std::move(project), {}};
  }
  // The reply's error, or "ok <mimeType>" with the byte count checked against the file.
  static std::string outcome(const std::expected<Json, std::string>& reply, const fs::path& path) {
    if (!reply) return reply.error();
    // The bytes arrive as a JSON array, so its length is the file's size.
    EXPECT_EQ((*reply)["bytes"].size(), fs::file_size(path)) << path;
    EXPECT_EQ((*reply)["filename"], path.filename().string());
    return "ok " + (*reply)["mimeType"].get<std::string>();
  }

  // Initialised before the constructor body runs, from the base fixture's home_, which already
  // exists by then.
  fs::path data_ = home_.root() / "home/.local/share/app.velmor.kiv";
  fs::path user_home_ = home_.root() / "home";
};

TEST_F(LocalImages, MediaRootsInOrder) {
  EXPECT_EQ(media_roots(std::nullopt),
            (std::vector<fs::path>{data_ / "attachments", data_ / "generated", home_.root() / "tmp/kiv-snapshots"}));
  // A blank project counts as none, so only the shared folders remain.
  EXPECT_EQ(media_roots(" \t").size(), 3u);
  // The project is trimmed and adds two folders, its snapshots folder ahead of the project itself.
  EXPECT_EQ(media_roots("  /proj/a "),
            (std::vector<fs::path>{data_ / "attachments", data_ / "generated", home_.root() / "tmp/kiv-snapshots",
                                   "/proj/a/kiv-snapshots", "/proj/a"}));
}

TEST_F(LocalImages, ReferencesOnlyFromTheAllowedFoldersWithoutLinks) {
  const auto project = user_home_ / "work/project";
  const std::string outside = "Reference path is outside the allowed Kiv media folders.";
  const std::string linked = "Refusing a linked reference image path.";
  fs::create_directories(user_home_ / "elsewhere");
  png(user_home_ / "elsewhere/e.png");
  fs::create_directories(data_ / "generated");
  // A link below an allowed folder. The path looks allowed as text, but the file lies elsewhere.
  fs::create_symlink(user_home_ / "elsewhere", data_ / "generated/linked");
  fs::create_directories(home_.root() / "tmp");
  // Here the allowed folder is itself the link, so checking only the parts below it would miss
  // this case.
  fs::create_symlink(user_home_ / "elsewhere", home_.root() / "tmp/kiv-snapshots");
  // The png() calls create files while the table is being filled. Braced lists are evaluated in
  // order, so a later row can reuse a file made by an earlier one, as the rows for p.png do. The
  // project folder must exist and be absolute without trimming, and neither the home folder nor a
  // folder above it is accepted as a project. A path with ".." is refused even when it leads back
  // to an allowed file.
  const struct {
    fs::path path;
    std::optional<std::string> project;
    std::string expected;
  } cases[] = {
      {png(data_ / "attachments/id/a.png"), std::nullopt, "ok image/png"},
      {png(data_ / "generated/g.png"), std::nullopt, "ok image/png"},
      {png(user_home_ / ".kiv-files/cache/k.png"), std::nullopt, "ok image/png"},
      {png(project / "kiv-snapshots/s.png"), project.string(), "ok image/png"},
      {png(project / "p.png"), project.string(), "ok image/png"},
      {project / "p.png", std::nullopt, outside},
      {project / "p.png", " " + project.string(), outside},  // not absolute as sent
      {project / "p.png", (project / "missing").string(), outside},
      {user_home_ / "elsewhere/e.png", "/", outside},
      {user_home_ / "elsewhere/e.png", user_home_.string(), outside},
      {user_home_ / "elsewhere/e.png", user_home_.parent_path().string(), outside},
      {data_ / "generated/linked/e.png", std::nullopt, linked},
      {home_.root() / "tmp/kiv-snapshots/e.png", std::nullopt, linked},  // the matched folder itself
      {data_ / "attachments/id/../id/a.png", std::nullopt, "Reference paths must be absolute without traversal."},
      {"attachments/id/a.png", std::nullopt, "Reference paths must be absolute without traversal."},
      {data_ / "attachments/missing.png", std::nullopt, "No such file or directory (os error 2)"},
      {data_ / "attachments/id", std::nullopt, "Reference must be an image file of at most 25 MiB."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(load_media_roots(request(c.path, c.project)), c.path), c.expected) << c.path;
  }
  // The file exists and is a picture, but it belongs to another project than the one named.
  EXPECT_EQ(outcome(load_media_roots(request(project / "p.png", "/x")), project / "p.png"), outside);
}

TEST_F(LocalImages, ReferenceFormatsAndSizes) {
  const auto dir = data_ / "attachments/f";
  fs::create_directories(dir);
  const auto wide = image(dir / "wide.png", {"-size", "9000x10", "xc:blue"});
  // PNG bytes under an .svg name are held to the SVG rules. The first byte of a PNG, 0x89, cannot
  // start a UTF-8 character, hence the message about UTF-8.
  fs::copy_file(png(dir / "real.png"), dir / "real.svg");
  fs::copy_file(dir / "real.png", dir / "real.gif");
  // The reverse case: SVG text under a .png name is not recognised as SVG.
  write_file(dir / "vector.png", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write_file(dir / "empty.svg", "");
  // Exactly at the limit the file gets as far as the content check and fails there; one byte more,
  // below, fails on size, though its .svg name and blank text would suit an SVG.
  write_file(dir / "exact.png", std::string(kMaxReferenceBytes, ' '));
  write_file(dir / "over.svg", std::string(kMaxReferenceBytes + 1, ' '));
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {image(dir / "old.bmp", {"-size", "4x4", "xc:green"}), "Reference must be PNG, JPEG, WebP, GIF or SVG."},
      {dir / "real.svg", "SVG must be UTF-8"},
      {dir / "real.gif", "ok image/png"},  // typed by content
      {dir / "vector.png", "Reference is not a supported image"},
      {dir / "empty.svg", "ok image/svg+xml"},
      {image(dir / "photo.jpg", {"-size", "8x8", "xc:gray"}), "ok image/jpeg"},
      {image(dir / "anim.gif", {"-size", "8x8", "xc:gray"}), "ok image/gif"},
      {image(dir / "modern.webp", {"-size", "8x8", "xc:gray"}), "ok image/webp"},
      {dir / "exact.png", "Reference is not a supported image"},  // passed the size test
      {dir / "over.svg", "Reference must be an image file of at most 25 MiB."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(load_media_roots(request(c.path)), c.path), c.expected) << c.path;
  }
  // The picture is 9000 pixels wide and is refused although its file is small. Only the start of
  // the message is compared.
  const auto refused = load_media_roots(request(wide));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Invalid reference image: ")) << refused.error();
  const auto bytes = load_media_roots(request(dir / "real.gif"));
  std::string content;
  // Each array element is one byte from 0 to 255, and the cast turns it back into a char. This
  // shows that the content is passed on unchanged, beyond the length checked in outcome().
  for (const auto& byte : (*bytes)["bytes"]) content.push_back(static_cast<char>(byte.get<int>()));
  EXPECT_EQ(content, read_file(dir / "real.gif"));
}

// The thumbnail's PNG decoded again.
Raster thumbnail_pixels(const Json& reply) {
  // Drops the 22 characters of the data URL prefix, leaving the base64 text.
  const std::string url = reply["dataUrl"];
  const auto png = base64_decode(url.substr(std::string("data:image/png;base64,").size()));
  EXPECT_TRUE(png);
  return decode_image(*png, ImageFormat::png, {}).value();
}

TEST_F(LocalImages, ThumbnailBoxAndSizes) {
  // The side is clamped to 16 through 1024, so 0 and 15 give 16 and 5000 gives 1024; with no size
  // asked for it is 256.
  for (const auto& [max_size, side] : std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>>{
           {0, 16}, {15, 16}, {16, 16}, {300, 300}, {1024, 1024}, {5000, 1024}, {std::nullopt, 256}}) {
    EXPECT_EQ(thumbnail_box_side(max_size), side);
  }
  const auto dir = data_ / "attachments/t";
  // The longer side fills the box and the other follows in proportion. 400x200 in 32 gives 32x16,
  // and 100x50 is enlarged to 256x128. 1x1000 would be 0.256 pixels wide and is raised to 1. 3x2
  // in 16 gives a height of 10.67, rounded to 11.
  const struct {
    std::string size;
    std::uint32_t side, width, height;
  } cases[] = {{"400x200", 32, 32, 16}, {"100x50", 256, 256, 128}, {"1x1000", 256, 1, 256}, {"3x2", 16, 16, 11}};
  for (const auto& c : cases) {
    const auto path = image(dir / (c.size + ".png"), {"-size", c.size, "xc:orange"});
    const auto reply = render_image_thumbnail(path, c.side);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["width"], c.width) << c.size;
    EXPECT_EQ((*reply)["height"], c.height) << c.size;
    EXPECT_EQ((*reply)["ok"], true);
    // The size stated in the reply must also be the size of the encoded picture.
    const Raster pixels = thumbnail_pixels(*reply);
    EXPECT_EQ(pixels.width, c.width);
    EXPECT_EQ(pixels.height, c.height);
  }
}

TEST_F(LocalImages, ThumbnailPixelsMatchAnAreaAverageAndKeepTheColourLayout) {
  const auto dir = data_ / "attachments/p";
  // The fixed seed makes the random pattern repeatable.
  const auto source = image(dir / "plasma.png", {"-size", "64x48", "-seed", "7", "plasma:", "-depth", "8"});
  // From 64x48 to 16x12 each result pixel covers a 4x4 block, so -scale yields the plain average
  // of 16 source pixels.
  image(dir / "scaled.png", {source.string(), "-scale", "16x12"});
  const Raster expected = decode_image(read_file(dir / "scaled.png"), ImageFormat::png, {}).value();
  const Raster got = thumbnail_pixels(render_image_thumbnail(source, 16).value());
  // Checked first and fatally, because the loop indexes both arrays with one counter.
  ASSERT_EQ(got.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    // A difference of 1 leaves room for the two programs rounding an average differently.
    ASSERT_NEAR(got.samples[i], expected.samples[i], 1) << i;
  }
  const struct {
    std::string name;
    std::vector<std::string> args;
    // Grey stays one channel, alpha adds one, and 16-bit depth survives. A palette picture comes
    // out as RGB, since averaged colours need not be in its palette.
    int channels, depth;
  } layouts[] = {
      {"grey.png", {"-size", "20x20", "gradient:", "-colorspace", "Gray", "-depth", "8"}, 1, 8},
      {"grey-alpha.png", {"-size", "20x20", "gradient:", "-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-depth", "8", "-define", "png:color-type=4"}, 2, 8},
      {"deep.png", {"-size", "20x20", "gradient:red-blue", "-depth", "16"}, 3, 16},
      {"palette.png", {"-size", "20x20", "xc:red", "-type", "Palette", "PNG8:"}, 3, 8},
      {"grey.jpg", {"-size", "20x20", "gradient:", "-colorspace", "Gray"}, 1, 8},
  };
  for (const auto& layout : layouts) {
    auto args = layout.args;
    fs::path path = dir / layout.name;
    // PNG8: is a format prefix that must be joined to the output path. image() adds the path as a
    // separate argument, so this layout runs convert itself.
    if (args.back() == "PNG8:") {
      args.pop_back();
      fs::create_directories(dir);
      std::vector<std::string> argv = {"convert"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back("PNG8:" + path.string());
      run_tool_ok(argv);
    } else {
      image(path, args);
    }
    const auto reply = render_image_thumbnail(path, 10);
    ASSERT_TRUE(reply) << layout.name << ": " << reply.error();
    const Raster pixels = thumbnail_pixels(*reply);
    EXPECT_EQ(pixels.channels, layout.channels) << layout.name;
    EXPECT_EQ(pixels.bit_depth, layout.depth) << layout.name;
  }
}

TEST_F(LocalImages, ThumbnailPathRules) {
  const std::string not_recorded = "Image is not a recorded session image in a Kiv project folder.";
  const auto media = data_ / "attachments/r";
  const auto inside = png(media / "in.png");
  const auto session = png(user_home_ / "proj/.kiv-files/sessions/s1/shot.png");
  const auto plain = png(user_home_ / "proj/other/shot.png");
  fs::create_symlink(inside, media / "to-inside.png");
  // The link lies in an allowed folder but its target does not, and the target decides.
  fs::create_symlink(plain, media / "to-outside.png");
  fs::create_directories(user_home_ / "linked-proj");
  // The session folder is reached through a linked .kiv-files, which is refused even for a
  // recorded path.
  fs::create_symlink(user_home_ / "proj/.kiv-files", user_home_ / "linked-proj/.kiv-files");
  const auto via_link = user_home_ / "linked-proj/.kiv-files/sessions/s1/shot.png";
  const auto kiv_tree = png(user_home_ / ".kiv-files/sessions/x.png");
  // plain and to-outside.png are listed on purpose: being recorded does not help an image outside
  // the session folders.
  const std::vector<std::string> recorded = {session.string(), via_link.string(), plain.string(), kiv_tree.string(),
                                             (media / "to-outside.png").string()};
  // An expected value starting with "/" is the path the request must resolve to; other values are
  // error texts. A link to a file inside the media folders resolves to its target. Session images
  // must match a recorded path as written, so the spelling with ".." is refused although it leads
  // to the recorded file.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"  " + inside.string() + " ", inside.string()},
      {(media / "to-inside.png").string(), inside.string()},
      {(media / "to-outside.png").string(), not_recorded},
      {media.parent_path().string(), not_recorded},
      {session.string(), session.string()},
      {(user_home_ / "proj/.kiv-files/sessions/../sessions/s1/shot.png").string(), not_recorded},
      {(user_home_ / "proj/.kiv-files/sessions/s1/unlisted.png").string(), not_recorded},
      {plain.string(), not_recorded},
      {kiv_tree.string(), kiv_tree.string()},
      {via_link.string(), "Refusing a linked session image path."},
      {"", not_recorded},
  };
  for (const auto& c : cases) {
    // 16 is the smallest box, which keeps the rendering cheap; this test is about paths.
    ReadThumbnailRequest request{c.path, 16, std::nullopt, recorded};
    const auto reply = read_local_image_thumbnail(request);
    if (c.expected.starts_with("/")) {
      EXPECT_TRUE(reply) << c.path << ": " << (reply ? "" : reply.error());
    } else {
      EXPECT_EQ(reply ? std::string("ok") : reply.error(), c.expected) << c.path;
    }
    std::vector<fs::path> folders = media_roots(std::nullopt);
    // Resolved once more directly, because the thumbnail reply is checked only for success and
    // would not show which file was chosen.
    const auto resolved = resolve_thumbnail_path(folders, c.path.empty() ? c.path : std::string(c.path), recorded);
    if (c.expected.starts_with("/") && resolved) {
      EXPECT_EQ(resolved->string(), c.expected) << c.path;
    }
  }
}

TEST_F(LocalImages, ThumbnailRefusals) {
  const auto dir = data_ / "attachments/x";
  fs::create_directories(dir);
  {
    // Seeking past the end and writing one byte gives a file of 70 MiB plus one byte without
    // writing its content. The inner scope closes the stream, so the full size is on disk before
    // the thumbnail is asked for.
    std::ofstream sparse(dir / "huge.png", std::ios::binary);
    sparse.seekp(70 * 1024 * 1024);
    sparse.put('\0');
  }
  // A well-formed SVG, accepted as a reference image, yet the thumbnail decoder does not take it.
  write_file(dir / "vector.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
  EXPECT_EQ(render_image_thumbnail(dir / "huge.png", 16).error(), (dir / "huge.png").string() + " is too large to thumbnail.");
  // Only the start is compared, up to the path; the decoder's own reason follows it.
  EXPECT_TRUE(render_image_thumbnail(dir / "vector.svg", 16).error().starts_with("failed to decode image " +
                                                                                (dir / "vector.svg").string() + ": "));
  // A missing file is reported as a read failure with the system's error text, distinct from a
  // decoding failure.
  EXPECT_EQ(render_image_thumbnail(dir / "gone.png", 16).error(),
            "failed to read image " + (dir / "gone.png").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
