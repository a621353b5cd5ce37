/*
 * Runs the view_image tool on files in a temporary folder and checks the single JSON line it
 * prints. Pictures are made with ImageMagick or written byte by byte, the tool runs with that
 * folder as its working directory, and the answer is either rebuilt in full from known bytes or
 * unpacked into its JPEG. The unpacked JPEG is then judged by its header facts, by what
 * ImageMagick says about it, or by single pixels. Content that is not decoded is expected back
 * unchanged as a data URL, so those tests compare exact bytes. ImageMagick's convert and identify
 * and the truncate program must be installed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "jpeg_facts.hpp"
#include "support/temp_home.hpp"
#include "test_files.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The whole success line for items given as (path, data URL) pairs.
std::string success_line(const std::vector<std::pair<std::string, std::string>>& items) {
  // The first item appears twice, at the top level and as the first entry of images, so two items
  // a and b give the URLs a, a, b in that order. The list must not be empty, because front() is
  // read without a check.
  std::string images;
  for (const auto& [path, url] : items) {
    if (!images.empty()) images += ",";
    images += R"({"image_url":")" + url + R"(","path":)" + json_quoted(path) + "}";
  }
  return R"({"image_url":")" + items.front().second + R"(","images":[)" + images + R"(],"ok":true,"path":)" +
         json_quoted(items.front().first) + "}\n";
}

std::string data_url(const std::string& mime_type, const std::string& bytes) {
  return "data:" + mime_type + ";base64," + encode_base64(bytes);
}

// GoogleTest builds a new object for each test, so each one works in a temporary folder of its
// own.
class ViewImageTest : public ::testing::Test {
 protected:
  // The arguments are pasted in as raw JSON, which lets a test send null, a list or a bare string.
  // Relative paths work because the temporary folder is the working directory.
  CliRun view(const std::string& arguments) {
    CliOptions options;
    options.working_dir = dir_.path();
    return run_tools_cli(R"({"tool":"view_image","args":)" + arguments + "}", options);
  }

  CliRun view_path(const std::string& path) { return view(R"({"path":)" + json_quoted(path) + "}"); }

  // The output path goes last, and ImageMagick takes the format from its suffix unless an argument
  // says otherwise. A failed conversion marks the test as failed, but the path is still returned.
  fs::path make_image(const std::string& name, const std::vector<std::string>& convert_arguments) {
    const fs::path path = dir_.path() / name;
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), convert_arguments.begin(), convert_arguments.end());
    argv.push_back(path.string());
    run_helper(argv);
    return path;
  }

  // The JPEG that the only item of a success line carries; checks that the
  // whole line has the success form.
  std::string single_jpeg(const CliRun& run, const std::string& path) {
    // The JPEG is decoded from the top-level URL, then the whole line is rebuilt from those bytes.
    // Equality thus proves that there is one item, that both copies of the URL agree and that the
    // path is the one sent.
    const std::string prefix = R"({"image_url":"data:image/jpeg;base64,)";
    EXPECT_TRUE(run.out.starts_with(prefix)) << run.out.substr(0, 200);
    const std::string base64 = run.out.substr(prefix.size(), run.out.find('"', prefix.size()) - prefix.size());
    const std::string jpeg = decode_base64(base64);
    EXPECT_EQ(run.out, success_line({{path, data_url("image/jpeg", jpeg)}}));
    return jpeg;
  }

  // Width, height and estimated quality of a JPEG as ImageMagick decodes it.
  std::string identify_jpeg(const std::string& jpeg) {
    // Each call overwrites the same file in the working folder, so no test picture may use this
    // name.
    const fs::path file = dir_.path() / "decoded-check.jpg";
    write_file(file, jpeg);
    return run_helper({"identify", "-format", "%w %h %Q", file.string()});
  }

  ScopedTempDir dir_;
};

TEST_F(ViewImageTest, RefusesMissingOrUnusableArguments) {
  const std::string missing = error_line("INVALID_TOOL_ARGUMENTS", "path or paths is required");
  // A list without any text entry counts as missing, and a plain string under paths is not taken
  // as a single path.
  for (const std::string arguments : {"{}", "[]", "\"a.png\"", "null", R"({"paths":[]})", R"({"paths":[1,true,null]})",
                                      R"({"paths":"a.png"})", R"({"path":5})"}) {
    EXPECT_EQ(view(arguments).out, missing) << arguments;
  }
  // Leaving out the args key altogether gives the same answer as an empty object.
  EXPECT_EQ(run_tools_cli(R"({"tool":"view_image"})").out, missing);
  // None of these five files exists, yet the count is what gets reported, so it is checked before
  // any file is opened.
  EXPECT_EQ(view(R"({"paths":["1","2","3","4","5"]})").out,
            error_line("TOO_MANY_IMAGES", "view_image accepts at most 4 paths per call."));
}

TEST_F(ViewImageTest, ReportsFileFailuresWithThePathAsSent) {
  make_image("ok.png", {"-size", "4x4", "xc:red"});
  fs::create_directory(dir_.path() / "folder.png");
  EXPECT_EQ(view_path("missing.png").out,
            error_line("FILE_NOT_FOUND", "failed to read image 'missing.png': No such file or directory (os error 2)"));
  // An empty path is treated as a missing file and not as the working folder, while a real folder
  // gets a code of its own below.
  EXPECT_EQ(view_path("").out,
            error_line("FILE_NOT_FOUND", "failed to read image '': No such file or directory (os error 2)"));
  EXPECT_EQ(view_path("folder.png").out,
            error_line("FILE_READ_FAILED", "failed to read image 'folder.png': Is a directory (os error 21)"));
  // The first failing path is the whole answer, items already made or not.
  EXPECT_EQ(view(R"({"paths":["ok.png","gone.png"]})").out,
            error_line("FILE_NOT_FOUND", "failed to read image 'gone.png': No such file or directory (os error 2)"));
  // A path with a NUL inside names no file; it is not cut short at the NUL.
  EXPECT_EQ(view(R"({"path":"missing.png\u0000ok.png"})").out,
            R"({"error":{"classification":"recoverable","code":"FILE_NOT_FOUND","message":"failed to read image )"
            R"('missing.png\u0000ok.png': file name contained an unexpected NUL byte"},"ok":false})"
            "\n");
}

TEST_F(ViewImageTest, AcceptsTwentyMebibytesAndRefusesOneByteMore) {
  const std::string limit_path = (dir_.path() / "limit.png").string();
  // 20 x 1024 x 1024 is 20,971,520 bytes. Extending an empty file gives zero bytes, which are not
  // a picture, so the content comes back as it is under the type taken from the name.
  run_helper({"truncate", "-s", "20971520", limit_path});
  const CliRun at_limit = view_path("limit.png");
  // The encoded text has 27,962,028 characters and appears twice in the line, so this case also
  // covers very long output.
  EXPECT_EQ(at_limit.out, success_line({{"limit.png", data_url("image/png", std::string(20971520, '\0'))}}));

  run_helper({"truncate", "-s", "20971521", limit_path});
  EXPECT_EQ(view_path("limit.png").out, error_line("FILE_TOO_LARGE", "'limit.png' is too large to view."));
}

TEST_F(ViewImageTest, KeepsThePathOrderAndSkipsEntriesThatAreNotText) {
  make_image("a.gif", {"-size", "3x3", "xc:red"});
  write_file(dir_.path() / "b.txt", "plain");
  // Three of the seven entries are not text, which leaves four, just the number allowed, so the
  // limit applies after the skipping. The repeated file is answered each time, and path is not
  // used because paths gave something.
  const CliRun run = view(R"({"paths":["b.txt",1,"a.gif",null,"b.txt",{},"b.txt"],"path":"ignored.png"})");
  const std::string text_url = data_url("image/png", "plain");
  // The text file comes first and fills the top-level URL, so the first JPEG marker in the line
  // belongs to the GIF's own entry.
  const std::string gif_marker = R"({"image_url":"data:image/jpeg;base64,)";
  ASSERT_NE(run.out.find(gif_marker), std::string::npos) << run.out.substr(0, 300);
  // Moves past the key to the start of the URL and reads to the next quote, which base64 text
  // cannot contain. The GIF's URL is taken from the output, so this test proves its position and
  // not its content.
  const auto gif_start = run.out.find(gif_marker) + std::string(R"({"image_url":")").size();
  const std::string gif_url = run.out.substr(gif_start, run.out.find('"', gif_start) - gif_start);
  EXPECT_EQ(run.out, success_line({{"b.txt", text_url}, {"a.gif", gif_url}, {"b.txt", text_url}, {"b.txt", text_url}}));
}

// Pairs the size of a source picture with the size its JPEG must have.
struct BoundCase {
  int width;
  int height;
  int expected_width;
  int expected_height;
};

// GoogleTest finds this by argument lookup in the same namespace and prints a failing parameter as
// 1000x500, not as raw bytes.
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class ViewImageBoundTest : public ViewImageTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ViewImageBoundTest, ReencodesWithinTheBoundAsBaselineJpeg) {
  const BoundCase c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  make_image("in.png", {"-size", size, "gradient:red-blue"});
  const std::string jpeg = single_jpeg(view_path("in.png"), "in.png");
  EXPECT_EQ(identify_jpeg(jpeg),
            std::to_string(c.expected_width) + " " + std::to_string(c.expected_height) + " 75");
  const auto facts = read_jpeg_facts(jpeg);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->baseline);
  EXPECT_EQ(facts->precision, 8);
  // Each byte holds the horizontal and vertical sampling factors. With 1 and 1 for all three
  // components, the colour parts keep the full resolution.
  EXPECT_EQ(facts->sampling, (std::vector<int>{0x11, 0x11, 0x11}));
  // Expects JFIF version 1.2, a density with no unit and a ratio of 1 to 1, and no thumbnail.
  EXPECT_EQ(std::vector<int>({facts->jfif_major, facts->jfif_minor, facts->density_unit, facts->x_density,
                              facts->y_density, facts->thumbnail_pixels}),
            std::vector<int>({1, 2, 0, 1, 1, 0}));
  EXPECT_FALSE(facts->has_exif_or_icc);
  ASSERT_EQ(facts->quant_tables.size(), 2u);
  EXPECT_EQ(facts->quant_tables[0], scaled_example_table(false, 75));
  EXPECT_EQ(facts->quant_tables[1], scaled_example_table(true, 75));
}

// The limit is 768 on the longer side, and smaller pictures are not enlarged. The odd sizes fit
// this sum: 1000x333 scales to a height of 255.7, cut to 255, and 255 x 1000 / 333 gives a width
// of 766. For 770x2 the height 1.99 becomes 1, which leaves a width of 385. For 4000x3 the height
// 0.58 is raised to 1 and the width stays at the limit.
INSTANTIATE_TEST_SUITE_P(Dimensions, ViewImageBoundTest,
                         ::testing::Values(BoundCase{1000, 500, 768, 384}, BoundCase{4032, 3024, 768, 576},
                                           BoundCase{1080, 1920, 432, 768}, BoundCase{768, 768, 768, 768},
                                           BoundCase{769, 769, 768, 768}, BoundCase{1000, 333, 766, 255},
                                           BoundCase{1135, 1135, 767, 767}, BoundCase{770, 2, 385, 1},
                                           BoundCase{4000, 3, 768, 1}, BoundCase{20, 10, 20, 10}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, which the size joined by an x satisfies.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(ViewImageTest, DecodesByContentWhateverThePathSays) {
  struct Case {
    std::string name;
    std::vector<std::string> convert_arguments;
    int components;
  };
  // Expected components are 1 for the grey picture and 3 for the others, so transparency and
  // palettes leave no trace in the JPEG. The 16-bit picture must come down to 8 bits, and the GIF
  // with two frames must still give one picture.
  const std::vector<Case> cases = {
      {"grey.png", {"-size", "30x20", "gradient:", "-colorspace", "Gray", "-define", "png:color-type=0"}, 1},
      {"deep.png", {"-size", "30x20", "gradient:red-blue", "-depth", "16", "-define", "png:bit-depth=16"}, 3},
      {"palette.png", {"-size", "30x20", "xc:red", "-define", "png:color-type=3"}, 3},
      {"anim.gif", {"-size", "30x20", "xc:green", "-size", "30x20", "xc:blue"}, 3},
      {"still.webp", {"-size", "30x20", "gradient:red-blue"}, 3},
      {"lossless.webp", {"-size", "30x20", "xc:rgba(0,0,255,0.5)", "-define", "webp:lossless=true"}, 3},
      {"jpeg-named.png", {"-size", "30x20", "gradient:red-blue", "jpg:-"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.convert_arguments;
    fs::path file = dir_.path() / c.name;
    // The last argument is only a marker here. It becomes the file path with a jpg: prefix, which
    // forces JPEG data under a .png name; make_image would have chosen PNG from the suffix.
    if (arguments.back() == "jpg:-") {
      arguments.back() = "jpg:" + file.string();
      std::vector<std::string> argv = {"convert"};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      run_helper(argv);
    } else {
      make_image(c.name, arguments);
    }
    const std::string jpeg = single_jpeg(view_path(c.name), c.name);
    const auto facts = read_jpeg_facts(jpeg);
    ASSERT_TRUE(facts.has_value()) << c.name;
    EXPECT_EQ(facts->precision, 8) << c.name;
    EXPECT_EQ(facts->sampling.size(), static_cast<std::size_t>(c.components)) << c.name;
    // 30x20 is below the limit, so the size must come through unchanged.
    EXPECT_EQ(std::pair(facts->width, facts->height), std::pair(30, 20)) << c.name;
  }
}

// A JPEG is decoded at a reduced scale before the resampling: the colours stay in place
// just as after a full decode.
TEST_F(ViewImageTest, ReductionKeepsColoursInTheirPlaces) {
  // Allows a difference of 4 in each channel for JPEG loss. A pixel printed in any form other than
  // srgb with three whole numbers fails, which keeps an unexpected format from passing.
  const auto near = [](const std::string& pixel, int r, int g, int b) {
    int got_r = 0, got_g = 0, got_b = 0;
    if (std::sscanf(pixel.c_str(), "srgb(%d,%d,%d)", &got_r, &got_g, &got_b) != 3) return false;
    return std::abs(got_r - r) <= 4 && std::abs(got_g - g) <= 4 && std::abs(got_b - b) <= 4;
  };
  for (const std::string name : {"halves.png", "halves.jpg"}) {
    // The left half is green and the right half, from column 800 on, is nearly white. Scaling by
    // 768 / 1600 = 0.48 moves the border to column 384 and makes the height 192.
    make_image(name, {"-size", "1600x400", "xc:rgb(10,200,30)", "-fill", "rgb(250,250,250)", "-draw",
                      "rectangle 800,0 1599,399", "-quality", "95"});
    const std::string jpeg = single_jpeg(view_path(name), name);
    EXPECT_EQ(identify_jpeg(jpeg), "768 192 75") << name;
    const fs::path file = dir_.path() / "halves-check.jpg";
    write_file(file, jpeg);
    // Columns 100 and 700 at mid-height lie far from the border at 384, so blending or ringing
    // along that edge cannot touch the samples.
    const std::string left = run_helper({"convert", file.string(), "-format", "%[pixel:p{100,96}]", "info:"});
    const std::string right = run_helper({"convert", file.string(), "-format", "%[pixel:p{700,96}]", "info:"});
    EXPECT_TRUE(near(left, 10, 200, 30)) << name << " " << left;
    EXPECT_TRUE(near(right, 250, 250, 250)) << name << " " << right;
  }
}

// Each size is decoded at a different reduced scale (or at full size) and still ends at
// the same bound as any other picture.
TEST_F(ViewImageTest, ShrinksJpegsOnLoadToTheBound) {
  // 1536 is exactly twice the limit and 1537 just above it, so the two lie on either side of a
  // halving step. The very flat pictures check that a height of 2 or 3 never shrinks to nothing.
  const std::array<int, 4> cases[] = {{4032, 3024, 768, 576}, {1537, 1537, 768, 768}, {1536, 1536, 768, 768},
                                      {4000, 3, 768, 1},      {770, 2, 385, 1},       {1000, 500, 768, 384}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c[0]) + "x" + std::to_string(c[1]);
    make_image("in.jpg", {"-size", size, "gradient:red-blue"});
    EXPECT_EQ(identify_jpeg(single_jpeg(view_path("in.jpg"), "in.jpg")),
              std::to_string(c[2]) + " " + std::to_string(c[3]) + " 75")
        << size;
  }
}

TEST_F(ViewImageTest, TransparentPixelsShowTheirStoredColour) {
  // The pixels are fully transparent but hold red, so blending onto black or white would change
  // the result, while dropping the transparency keeps the red.
  make_image("clear.png", {"-size", "640x480", "xc:rgba(255,0,0,0)", "-define", "png:color-type=6"});
  const std::string jpeg = single_jpeg(view_path("clear.png"), "clear.png");
  const fs::path file = dir_.path() / "clear-check.jpg";
  write_file(file, jpeg);
  EXPECT_EQ(run_helper({"identify", "-format", "%w %h", file.string()}), "640 480");
  const std::string pixel = run_helper({"convert", file.string(), "-format", "%[fx:int(255*p{320,240}.r)] "
                                                                             "%[fx:int(255*p{320,240}.g)]", "info:"});
  // Compares text, because JPEG loss may shift the values a little: the prefix takes in 250 to 255
  // for red, and green may be 0 or 1.
  EXPECT_EQ(pixel.substr(0, 2), "25") << pixel;  // red stays red, not black or white
  EXPECT_TRUE(pixel.ends_with(" 0") || pixel.ends_with(" 1")) << pixel;
}

TEST_F(ViewImageTest, PassesUndecodableContentThroughUnderTheMimeTypeOfThePath) {
  make_image("picture.bmp", {"-size", "8x8", "xc:red"});
  // A valid bitmap under a .png name: the tool does not decode this format, so the bytes pass
  // through with the type that the name suggests.
  fs::copy_file(dir_.path() / "picture.bmp", dir_.path() / "bitmap.png");
  make_image("good.jpg", {"-size", "64x64", "gradient:red-blue"});
  const std::string good = read_file(dir_.path() / "good.jpg");
  // Half a JPEG still has a proper header. It must come back as the damaged bytes and not as a new
  // picture of the part that could be decoded.
  write_file(dir_.path() / "damaged.jpg", good.substr(0, good.size() / 2));
  write_file(dir_.path() / "empty.png", "");
  struct Case {
    std::string path;
    std::string content;
    std::string mime_type;
  };
  // The type comes from the ending of the name in any mix of case, and .gif alone counts as an
  // ending. An unknown ending or none at all falls back to image/png.
  const std::vector<Case> cases = {
      {"bitmap.png", read_file(dir_.path() / "bitmap.png"), "image/png"},
      {"damaged.jpg", good.substr(0, good.size() / 2), "image/jpeg"},
      {"empty.png", "", "image/png"},
      {"text.JPEG", "not a picture", "image/jpeg"},
      {"text.Jpg", "not a picture.", "image/jpeg"},
      {"text.WEBP", "not a picture..", "image/webp"},
      {"text.GIF", "x", "image/gif"},
      {".gif", "y", "image/gif"},
      {"text.tiff", "z", "image/png"},
      {"noext", "zz", "image/png"},
  };
  for (const Case& c : cases) {
    // The first three files are on disk already, so only the remaining ones are written.
    if (!fs::exists(dir_.path() / c.path)) write_file(dir_.path() / c.path, c.content);
    EXPECT_EQ(view_path(c.path).out, success_line({{c.path, data_url(c.mime_type, c.content)}})) << c.path;
  }
  // Spells out the URL for an empty file by hand, so this check does not lean on the base64
  // helper.
  EXPECT_EQ(view_path("empty.png").out, success_line({{"empty.png", "data:image/png;base64,"}}));
}

// A PNG of the given size whose every pixel is zero, compressed as it
// streams, so a picture far larger than the file is cheap to make.
std::string blank_png(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type, int channels) {
  // PNG stores its numbers with the highest byte first, so 900 becomes 00 00 03 84.
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // A chunk is the length of its data, the type, the data and a checksum. The checksum covers type
  // and data but not the length, and the length counts the data alone.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  // Makes the 13 bytes of IHDR: two sizes of four bytes, depth, colour type, and three zeros for
  // compression, filter and interlace method.
  const std::string header = be32(width) + be32(height) + static_cast<char>(bit_depth) +
                             static_cast<char>(color_type) + std::string(3, '\0');
  // A row is one filter byte plus its pixels packed into whole bytes, rounded up. 900 pixels of
  // one bit need 113 bytes, so the row has 114; 12,000 RGBA pixels give 48,001. The cast comes
  // first so that the product is computed as size_t.
  const std::size_t row_bytes = 1 + (static_cast<std::size_t>(width) * channels * bit_depth + 7) / 8;
  // This one row is fed again for each line of the picture. Its leading zero selects no filtering.
  const std::vector<unsigned char> row(row_bytes, 0);
  z_stream stream{};
  deflateInit(&stream, 1);
  std::string compressed;
  std::vector<unsigned char> buffer(1 << 16);
  // Runs once more than there are rows: the extra round has no input and only tells zlib to
  // finish, without which the stream would lack its end.
  for (std::uint32_t y = 0; y <= height; ++y) {
    stream.next_in = const_cast<unsigned char*>(row.data());
    stream.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves space.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", "");
}

TEST_F(ViewImageTest, PicturesBeyondTheDecodeLimitPassThroughUnchanged) {
  // 12000 x 12000 RGBA takes 576,000,000 bytes decoded; one bit per pixel on
  // disk still counts as one byte decoded.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"huge.png", blank_png(12000, 12000, 8, 6, 4)},
      {"huge-bits.png", blank_png(23200, 23200, 1, 0, 1)},
  };
  // The second picture decodes to 23,200 x 23,200 = 538,240,000 bytes, though its packed rows come
  // to only 67,303,200. Both must return their exact file bytes.
  for (const auto& [name, bytes] : files) {
    write_file(dir_.path() / name, bytes);
    EXPECT_EQ(view_path(name).out, success_line({{name, data_url("image/png", bytes)}})) << name;
  }
  // A small picture of the same one-bit kind is converted, so the large one above passes through
  // because of its size and not its format. Its height of 10 scales to 8.5, cut to 8, and 8 x 900
  // / 10 gives a width of 720.
  const std::string small = blank_png(900, 10, 1, 0, 1);
  write_file(dir_.path() / "small.png", small);
  const std::string jpeg = single_jpeg(view_path("small.png"), "small.png");
  EXPECT_EQ(identify_jpeg(jpeg), "720 8 75");
}

}  // namespace
}  // namespace kiv::testing
