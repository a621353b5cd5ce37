// view_frames on real image files made with ImageMagick: validation, sizes and encodings,
// flattening, format by content, the byte bound, oversized headers and snapshot lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "media/raster.hpp"
#include "platform/fs_fixture.hpp"
#include "support/run_tool.hpp"
#include "tools/view_frames.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::run_tool_ok;

// Fixture whose only allowed root is the work folder of a temporary tree. image() makes sources
// there with ImageMagick, view() calls the tool, and sent_file() unpacks what was sent so that
// identify can measure it.
class ViewFrames : public ::testing::Test {
 protected:
  // roots is built from tree, so tree has to stay declared before it: members are initialised in
  // declaration order.
  ViewFrames() : roots(*resolve_workspace_folder({tree.dir("work")}, {}, tree / "work")) {}

  fs::path image(const std::string& name, const std::vector<std::string>& convert_args) {
    const fs::path path = tree / "work" / name;
    fs::create_directories(path.parent_path());
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), convert_args.begin(), convert_args.end());
    // The output path goes last, as convert expects. Its extension chooses the format unless a
    // prefix such as PNG: does.
    argv.push_back(path.string());
    run_tool_ok(argv);
    return path;
  }
  std::expected<Json, CoreToolError> view(const Json& frames, const Json& extra = Json::object()) {
    Json arguments = extra;
    // Set after the copy, so a frames key in extra would be replaced.
    arguments["frames"] = frames;
    return view_frames_tool(roots, arguments);
  }
  // The payload of a data URL written to a file, for identify.
  fs::path sent_file(const Json& entry, const std::string& name) {
    const std::string url = entry["image_url"];
    const fs::path path = tree / name;
    // The base64 alphabet has no comma, so the payload begins right after the first one in the
    // URL.
    std::ofstream(path, std::ios::binary) << *base64_decode(url.substr(url.find(',') + 1));
    return path;
  }

  testing::TempTree tree;
  PathPolicy roots;
};

TEST_F(ViewFrames, ArgumentsAreCheckedBeforeAnyFileIsRead) {
  const std::string only_local =
      "Use only frames:[{image:absolute PNG/JPEG path,label?}] and detail low/high for local images; "
      "comp/video/reference sheets require Runtime and an AE connection.";
  Json thirteen = Json::array();
  Json five = Json::array();
  // No a.png is ever created, so getting an argument error instead of a file error shows which
  // check comes first. The counts 13 and 5 fall on either side of the sheet maximum of 12 and so
  // get different codes.
  for (int i = 0; i < 13; ++i) thirteen.push_back({{"image", "a.png"}});
  for (int i = 0; i < 5; ++i) five.push_back({{"image", "a.png"}});
  const struct {
    Json frames;
    Json extra;
    std::string code;
    std::string message;
  } cases[] = {
      {Json::array(), Json::object(), "INVALID_ARGUMENT", "frames must contain local image sources."},
      {Json("a.png"), Json::object(), "INVALID_ARGUMENT", "frames must contain local image sources."},
      {thirteen, Json::object(), "INVALID_ARGUMENT", only_local},
      {Json::array({{{"image", ""}}}), Json::object(), "INVALID_ARGUMENT", only_local},
      {Json::array({{{"image", "a.png"}, {"comp", "Main"}}}), Json::object(), "INVALID_ARGUMENT", only_local},
      {Json::array({{{"image", "a.png"}}}), Json{{"detail", "HIGH"}}, "INVALID_ARGUMENT", only_local},
      {Json::array({{{"image", "a.png"}}}), Json{{"reference", 1}}, "INVALID_ARGUMENT", only_local},
      {five, Json::object(), "TOO_MANY_IMAGES",
       "view_frames accepts at most 4 local images without AE. For a larger sheet connect AE and use frames with "
       "reference (the reference counts as one tile, maximum 12)."},
      {Json::array({{{"image", "../outside.png"}}}), Json::object(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
  };
  for (const auto& c : cases) {
    const auto result = view(c.frames, c.extra);
    ASSERT_FALSE(result.has_value()) << c.frames;
    EXPECT_EQ(result.error().code, c.code) << c.frames;
    // An empty message in the table means that only the code is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(ViewFrames, ImagesAreScaledAndEncodedForTheDetail) {
  // Low detail fits this image into a height of 768: 768 / 3000 = 0.256, giving 256 x 768. High
  // detail allows 2048, and 1000 x 2048 / 3000 = 682.7 is rounded to 683.
  image("tall.png", {"-size", "1000x3000", "gradient:red-blue"});
  // Already within the low bound, so it is sent at its own size and not enlarged.
  image("small.png", {"-size", "700x500", "xc:green"});
  const auto low = view(Json::array({{{"image", "tall.png"}, {"label", "first"}}, {{"image", "small.png"}, {"label", 5}}}),
                        Json{{"verbose", true}});
  ASSERT_TRUE(low.has_value()) << low.error().message;
  const Json& images = (*low)["images"];
  ASSERT_EQ(images.size(), 2U);
  EXPECT_EQ((*low)["frames"][0], (Json{{"index", 0}, {"label", "first"}, {"source", {{"image", (tree / "work/tall.png").string()}}}}));
  // The label 5 is not a string, so it is dropped without failing the call.
  EXPECT_FALSE((*low)["frames"][1].contains("label"));
  // Width and height describe the source file, not the reduced picture that is sent.
  EXPECT_EQ(images[0]["width"], 1000);
  EXPECT_EQ(images[0]["height"], 3000);
  EXPECT_EQ(images[0]["detail"], "low");
  EXPECT_EQ(run_tool_ok({"identify", "-format", "%m %w %h %Q", sent_file(images[0], "low.jpg").string()}), "JPEG 256 768 82");
  EXPECT_EQ(run_tool_ok({"identify", "-format", "%m %w %h", sent_file(images[1], "small.jpg").string()}), "JPEG 700 500");
  EXPECT_EQ(images[1]["sentWidth"], 700);
  EXPECT_EQ(images[0]["originalBytes"], fs::file_size(tree / "work/tall.png"));

  const auto high = view(Json::array({{{"image", "tall.png"}}}), Json{{"detail", "high"}});
  ASSERT_TRUE(high.has_value());
  const Json& single = (*high)["images"][0];
  EXPECT_EQ(single["ok"], true);
  // The sent size was present in the verbose call above. This call does not ask for verbose and
  // goes without it.
  EXPECT_FALSE(single.contains("sentWidth"));
  EXPECT_FALSE(high->contains("count"));
  EXPECT_EQ(run_tool_ok({"identify", "-format", "%m %w %h", sent_file(single, "high.png").string()}), "PNG 683 2048");
}

TEST_F(ViewFrames, TransparencyIsFlattenedOntoDarkGreyAndContentDecidesTheFormat) {
  image("clear.png", {"-size", "8x8", "xc:none"});
  // The PNG: prefix overrides the extension, which puts PNG data under a .jpg name.
  run_tool_ok({"convert", "-size", "8x8", "xc:white", "PNG:" + (tree / "work/photo.jpg").string()});
  tree.file("work/drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
  const auto clear = view(Json::array({{{"image", "clear.png"}}}));
  ASSERT_TRUE(clear.has_value());
  const std::string url = (*clear)["images"][0]["image_url"];
  const std::string jpeg = *base64_decode(url.substr(url.find(',') + 1));
  const auto decoded = decode_image(jpeg, sniff_image_format(jpeg), {});
  ASSERT_TRUE(decoded.has_value());
  // The source is fully transparent, so the first pixel shows the backdrop alone. The margin of 2
  // allows for JPEG loss.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(decoded->samples[i], 32, 2);
  const auto renamed = view(Json::array({{{"image", "photo.jpg"}}}));
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ((*renamed)["images"][0]["width"], 8);
  const auto svg = view(Json::array({{{"image", "drawing.svg"}}}));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(svg.error().message.rfind("Cannot decode image: ", 0), 0U);
}

TEST_F(ViewFrames, EveryDecodedFormatIsSent) {
  // In each row the last item is the output format prefix and the others are convert arguments.
  // The rows cover 16-bit alpha, palette, grey, progressive and CMYK JPEG, a GIF of two frames,
  // and lossy and lossless WebP.
  const std::vector<std::vector<std::string>> sources = {
      {"-size", "6x4", "xc:rgba(10,20,30,0.5)", "-depth", "16", "PNG64:"},
      {"-size", "6x4", "xc:gray50", "PNG8:"},
      {"-size", "6x4", "xc:gray50", "-colorspace", "Gray", "PNG:"},
      {"-size", "6x4", "xc:red", "-interlace", "JPEG", "JPEG:"},
      {"-size", "6x4", "xc:red", "-colorspace", "CMYK", "JPEG:"},
      {"-size", "6x4", "xc:red", "xc:blue", "-loop", "0", "GIF:"},
      {"-size", "6x4", "xc:red", "-quality", "50", "WEBP:"},
      {"-size", "6x4", "xc:red", "-define", "webp:lossless=true", "WEBP:"},
  };
  int index = 0;
  for (const auto& source : sources) {
    std::vector<std::string> argv{"convert"};
    // The prefix is left out here and joined to the path below, as in "PNG8:/.../format1". The
    // files have no extension, so only their content can tell the format.
    argv.insert(argv.end(), source.begin(), source.end() - 1);
    const std::string name = "format" + std::to_string(index++);
    argv.push_back(source.back() + (tree / "work" / name).string());
    run_tool_ok(argv);
    const auto result = view(Json::array({{{"image", name}}}));
    ASSERT_TRUE(result.has_value()) << source.back() << ": " << result.error().message;
    EXPECT_EQ((*result)["images"][0]["width"], 6) << source.back();
    // With no detail given the result is JPEG, whatever the source format was.
    EXPECT_EQ((*result)["images"][0]["image_url"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0U);
  }
}

// CRC-32 as PNG defines it, worked out bit by bit: it starts from all ones and the result is
// inverted at the end.
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// Builds the start of a PNG that claims the given size but holds no pixels, so a huge picture can
// be tested with a tiny file.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The lengths are passed explicitly because several of these literals contain zero bytes, which
  // would otherwise cut them short.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr("IHDR", 4);
  for (const std::uint32_t side : {width, height}) {
    // PNG numbers are big-endian: 60000 is written as 00 00 EA 60.
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>((side >> shift) & 0xFF));
  }
  // 8 bits per channel, colour type 6 (RGBA), then the default compression, filter and no
  // interlacing.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // The checksum covers the chunk type and its data but not the length, so it is taken before the
  // length is put in front. The length 0x0d is 13: two sides of 4 bytes plus these 5.
  const std::uint32_t crc = png_crc(ihdr);
  png += std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((crc >> shift) & 0xFF));
  return png + std::string(64, '\0');
}

TEST_F(ViewFrames, TheByteAndMemoryBoundsComeBeforeTheWork) {
  // At 4 bytes a pixel this would need 14.4 GB once decoded, although the file is under 100 bytes.
  tree.file("work/huge.png", png_header(60000, 60000));
  const auto huge = view(Json::array({{{"image", "huge.png"}}}));
  EXPECT_EQ(huge.error().code, "INVALID_ARGUMENT");
  EXPECT_EQ(huge.error().message.rfind("Cannot decode image: ", 0), 0U);

  const fs::path exact = image("exact.png", {"-size", "4x4", "xc:red"});
  fs::resize_file(exact, kMaxViewedImageBytes);
  const auto read = view(Json::array({{{"image", "exact.png"}}}));
  // Growing the file adds zero bytes after the image, and whether it still decodes is left open.
  // At exactly the limit it just must not be refused for its size.
  EXPECT_TRUE(read.has_value() || read.error().code != "FILE_TOO_LARGE");
  // One byte more is over the limit, which is therefore inclusive.
  fs::resize_file(exact, kMaxViewedImageBytes + 1);
  const auto refused = view(Json::array({{{"image", "exact.png"}}}));
  EXPECT_EQ(refused.error().code, "FILE_TOO_LARGE");
  EXPECT_EQ(refused.error().message, exact.string() + " is too large to view.");
}

TEST_F(ViewFrames, MissingSnapshotsAreMatchedOrSuggested) {
  // The only file that shares shot_f0012 with the name asked for below, so it can stand in for it.
  image("kiv-snapshots/shot_f0012_b.png", {"-size", "3x3", "xc:red"});
  for (const char* name : {"a_f1_x.png", "b_f1_x.png", "zzzzzzzzzzzz.png", "note.txt"}) tree.file(std::string("work/kiv-snapshots/") + name);
  tree.file("work/.kiv-files/snapshots/shot.png");
  const auto matched = view(Json::array({{{"image", "kiv-snapshots/shot_f0012_a.png"}}}));
  ASSERT_TRUE(matched.has_value()) << matched.error().message;
  // resolvedFrom keeps the path that was asked for, while path names the file that was read.
  EXPECT_EQ((*matched)["images"][0]["resolvedFrom"], (tree / "work/kiv-snapshots/shot_f0012_a.png").string());
  EXPECT_EQ((*matched)["images"][0]["path"], (tree / "work/kiv-snapshots/shot_f0012_b.png").string());

  // a_f1_x.png and b_f1_x.png are equally near, one letter away, so neither is picked and both are
  // suggested. The text file and the name made of z are not listed.
  const auto suggested = view(Json::array({{{"image", "kiv-snapshots/c_f1_x.png"}}}));
  EXPECT_EQ(suggested.error().code, "FILE_NOT_FOUND");
  const std::string message = suggested.error().message;
  EXPECT_NE(message.find(". Closest snapshots in that folder: a_f1_x.png, b_f1_x.png, shot_f0012_b.png."),
            std::string::npos) << message;
  // A shot.png lies in this folder, yet the call fails with another code than a missing name in
  // kiv-snapshots does.
  const auto hidden = view(Json::array({{{"image", ".kiv-files/snapshots/other.png"}}}));
  EXPECT_EQ(hidden.error().code, "TOOL_FAILED");
  // k to s, e to i and an added g make three edits.
  EXPECT_EQ(snapshot_name_distance("kitten", "sitting"), 3U);
  // The accented letter takes two bytes in UTF-8 but counts as one edit, so the distance is in
  // characters.
  EXPECT_EQ(snapshot_name_distance("\u00e9a", "a"), 1U);
}

}  // namespace
}  // namespace kiv
