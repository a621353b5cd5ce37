// Storyboard frames: layers drawn as the reference rasterisers draw them, the compositing
// arithmetic pixel by pixel, every refusal, and publication that is all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "media/storyboard_frame.hpp"
#include "platform/fs_fixture.hpp"
#include "runs/run_registry.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Shapes, a stroked path, translucent fill and DejaVu text: 64 x 48 pixels.
const std::string kDrawing =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48" viewBox="0 0 64 48">)"
    R"(<rect x="4" y="4" width="30" height="20" fill="#3366cc" fill-opacity="0.7"/>)"
    R"(<circle cx="44" cy="28" r="14" fill="#e04020" stroke="#102030" stroke-width="2"/>)"
    R"(<path d="M2 46 L30 28 Q50 46 62 20" fill="none" stroke="#20a040" stroke-width="3"/>)"
    R"(<text x="5" y="44" font-family="DejaVu Sans" font-size="13" fill="#202020">Kiv</text>)"
    "</svg>\n";

// An EXPECT does not stop a helper, so a picture that cannot be decoded is reported here and comes
// back as an empty raster, which largest_difference rejects by its size.
Raster pixels_of(const std::string& png) {
  auto decoded = decode_image(png, ImageFormat::png, {});
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
  return decoded ? to_rgba8(*decoded) : Raster{};
}

// The largest difference of any channel over the pixels where either picture's alpha is
// at least `min_alpha` (edges of nearly transparent pixels carry rounding noise).
int largest_difference(const Raster& a, const Raster& b, int min_alpha) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // 256 is one more than two 8-bit channels can differ, so it exceeds any tolerance used here, and
  // returning early keeps the loop from reading past the shorter picture.
  if (a.samples.size() != b.samples.size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.samples.size(); i += 4) {
    // A pixel is skipped when both alphas are low: with min_alpha 16, alphas 5 and 40 are still
    // compared, so a shape missing from one picture shows up. With min_alpha 0 no pixel is
    // skipped.
    if (a.samples[i + 3] < min_alpha && b.samples[i + 3] < min_alpha) continue;
    for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int{a.samples[i + c]} - int{b.samples[i + c]}));
  }
  return largest;
}

// Renders into a temporary project whose .kiv-files folder is the root. frame() asks for
// frames/out.png and output() reads that same file, so the two paths must be changed together.
class StoryboardFrame : public ::testing::Test {
 protected:
  StoryboardFrame() { tree_.dir(".kiv-files"); }
  // The observer outlives the test object. Left in place, it would be called by the next render in
  // the process, through a pointer to a flag that is gone.
  ~StoryboardFrame() override { set_frame_layer_observer(nullptr); }

  fs::path root() const { return tree_ / ".kiv-files"; }

  std::expected<Json, std::string> render(const Json& arguments) {
    return render_storyboard_frame(root(), arguments, cancel_);
  }
  std::string outcome(const Json& arguments) {
    const auto result = render(arguments);
    return result ? "ok" : result.error();
  }
  static Json frame(std::uint32_t width, std::uint32_t height, Json layers, const std::string& background = "#00000000") {
    return {{"outputPath", "frames/out.png"}, {"width", width}, {"height", height}, {"background", background},
            {"layers", std::move(layers)}};
  }
  Raster output() const { return pixels_of(testing::read_file(root() / "frames/out.png")); }

  testing::TempTree tree_;
  RunCancelFlag cancel_;
};

TEST_F(StoryboardFrame, SvgLayersMatchTheReferenceRasteriserAtEachScale) {
  const fs::path drawing = tree_.file(".kiv-files/shots/drawing.svg", kDrawing);
  for (const double scale : {1.0, 0.5, 2.3}) {
    // The canvas is made the size of the scaled layer: 64 x 48 at 2.3 is 147.2 x 110.4, rounded to
    // 147 x 110. The reference tool is given the same size, so the pixels line up.
    const auto width = static_cast<std::uint32_t>(std::lround(64 * scale));
    const auto height = static_cast<std::uint32_t>(std::lround(48 * scale));
    const auto result = render(frame(width, height, {{{"path", "shots/drawing.svg"}, {"scale", scale}}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path reference = tree_ / ("reference-" + std::to_string(width) + ".png");
    testing::run_tool_ok({"rsvg-convert", "-w", std::to_string(width), "-h", std::to_string(height), "-o",
                          reference.string(), drawing.string()});
    EXPECT_LE(largest_difference(output(), pixels_of(testing::read_file(reference)), 16), 2) << "scale " << scale;
  }
}

TEST_F(StoryboardFrame, PngLayersAreResampledWithLanczosOnlyWhenScaled) {
  const fs::path layer = tree_ / ".kiv-files/plates/plate.png";
  fs::create_directories(layer.parent_path());
  // A fixed seed makes the noise repeatable, and the rectangle and circle add hard edges, where
  // resampling filters differ most.
  testing::run_tool_ok({"convert", "-size", "100x50", "-seed", "7", "plasma:", "-fill", "white", "-draw",
                        "rectangle 10,10 40,20", "-fill", "black", "-draw", "circle 70,25 80,25", "PNG24:" + layer.string()});
  const fs::path reference = tree_ / "reference.png";
  testing::run_tool_ok({"convert", layer.string(), "-filter", "Lanczos", "-resize", "50x25!", "PNG32:" + reference.string()});

  ASSERT_EQ(outcome(frame(50, 25, {{{"path", "plates/plate.png"}, {"scale", 0.5}}})), "ok");
  const Raster halved = output();
  const Raster expected = pixels_of(testing::read_file(reference));
  // Ringing is clamped between the passes by the reference, not by us: a few levels apart
  // at the sharpest edges, under one level on average.
  EXPECT_LE(largest_difference(halved, expected, 0), 10);
  long total = 0;
  for (std::size_t i = 0; i < halved.samples.size(); ++i) total += std::abs(int{halved.samples[i]} - int{expected.samples[i]});
  EXPECT_LT(static_cast<double>(total) / halved.samples.size(), 1.0);

  // At scale 1 the samples must be identical, which even a mild filter pass would spoil.
  ASSERT_EQ(outcome(frame(100, 50, {{{"path", "plates/plate.png"}}})), "ok");
  EXPECT_EQ(output().samples, pixels_of(testing::read_file(layer)).samples);
}

TEST_F(StoryboardFrame, PngLayersOfEveryColourLayoutArriveAsTheirRgba) {
  fs::create_directories(root() / "plates");
  // The options of a layout are appended to this command, so the layouts share one gradient and
  // differ in how the PNG stores it: grey, RGB, RGBA or palette, at several depths.
  const std::vector<std::string> base = {"convert", "-size", "12x6", "gradient:#102030-#f0e0d0"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> layouts = {
      {"grey.png", {"-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=0"}},
      {"grey2.png", {"-colorspace", "Gray", "-depth", "2", "-define", "png:bit-depth=2", "-define", "png:color-type=0"}},
      {"grey16.png", {"-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=0"}},
      {"grey-alpha.png", {"-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel",
                          "-define", "png:color-type=4"}},
      {"rgb16.png", {"-depth", "16", "-define", "png:color-type=2"}},
      {"rgba8.png", {"-depth", "8", "-alpha", "set", "-channel", "A", "-evaluate", "set", "70%", "+channel", "-define",
                     "png:color-type=6"}},
      {"rgba16.png", {"-depth", "16", "-alpha", "set", "-channel", "A", "-evaluate", "set", "70%", "+channel"}},
      {"palette.png", {"-colors", "8", "-type", "Palette", "PNG8:"}},
      {"palette-alpha.png", {"-alpha", "set", "-region", "4x6+0+0", "-alpha", "transparent", "+region", "-colors", "8",
                             "PNG8:"}},
  };
  for (const auto& [name, options] : layouts) {
    std::vector<std::string> command = base;
    command.insert(command.end(), options.begin(), options.end());
    const fs::path file = root() / "plates" / name;
    // An output prefix such as PNG8: must be joined to the file name in one argument; the other
    // layouts get the file name as an argument of its own.
    if (command.back().ends_with(':')) {
      command.back() += file.string();
    } else {
      command.push_back(file.string());
    }
    testing::run_tool_ok(command);
    const fs::path reference = tree_ / ("rgba-" + name);
    testing::run_tool_ok({"convert", file.string(), "PNG32:" + reference.string()});
    ASSERT_EQ(outcome(frame(12, 6, {{{"path", "plates/" + name}}})), "ok") << name;
    const Raster drawn = output();
    const Raster expected = pixels_of(testing::read_file(reference));
    // This must stop the test on a mismatch, because the loop below indexes both pictures with the
    // same offset.
    ASSERT_EQ(drawn.samples.size(), expected.samples.size()) << name;
    for (std::size_t i = 0; i < drawn.samples.size(); i += 4) {
      const auto pixel = [&](const Raster& r) { return std::vector<std::uint8_t>(r.samples.begin() + i, r.samples.begin() + i + 4); };
      // A fully transparent layer pixel over the transparent canvas leaves (0, 0, 0, 0).
      const auto wanted = expected.samples[i + 3] == 0 ? std::vector<std::uint8_t>{0, 0, 0, 0} : pixel(expected);
      EXPECT_EQ(pixel(drawn), wanted) << name << " pixel " << i / 4;
    }
  }
}

// Two frames that reach every compositing case at once: opaque, transparent and
// anti-aliased layer pixels, faded and blended layers, a layer over the canvas edge, a PNG
// layer, and canvases with partial and with no alpha (a transparent layer pixel over a
// canvas without alpha leaves no colour). Each must come out as the kept frames drawn
// when these layers were first composited, pixel for pixel.
TEST_F(StoryboardFrame, MixedLayersComeOutAsTheKeptFrames) {
  tree_.file(".kiv-files/shots/drawing.svg", kDrawing);
  tree_.file(".kiv-files/shots/blocks.svg",
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40">)"
             R"(<rect width="40" height="30" fill="#c08040"/><circle cx="40" cy="25" r="15" fill="#4080c0" fill-opacity="0.5"/>)"
             "</svg>\n");
  Raster plate{24, 16, 4, 8, {}};
  for (std::uint32_t i = 0; i < plate.width * plate.height; ++i) {
    const auto x = static_cast<std::uint8_t>(i % plate.width);
    const auto y = static_cast<std::uint8_t>(i / plate.width);
    // The factors keep the values within a byte: at x 23, y 15 they give 230, 225, 85 and an alpha
    // of 228. At x 0, y 0 the alpha is 0, so the plate also has a fully transparent pixel.
    plate.samples.insert(plate.samples.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15),
                                               static_cast<std::uint8_t>(200 - x * 5), static_cast<std::uint8_t>((x + y) * 6)});
  }
  tree_.file(".kiv-files/plates/plate.png", *encode_png(plate));
  // The first drawing is 96 x 72 after scaling and starts at x -10, so it is cut on the left. The
  // blocks at 90, 55 reach 150, 95 and are cut on the right and at the bottom of the 120 x 80
  // canvas. The order matters, since a layer blends with what lies below it.
  const Json layers = {
      {{"path", "shots/drawing.svg"}, {"x", -10}, {"y", 4}, {"scale", 1.5}},
      {{"path", "shots/blocks.svg"}, {"x", 30}, {"y", 20}, {"opacity", 0.6}, {"blendMode", "multiply"}},
      {{"path", "plates/plate.png"}, {"x", 70}, {"y", 5}, {"opacity", 0.8}, {"blendMode", "screen"}},
      {{"path", "shots/blocks.svg"}, {"x", 90}, {"y", 55}},
      {{"path", "shots/drawing.svg"}, {"x", 50}, {"y", 30}, {"opacity", 0.5}, {"blendMode", "screen"}},
  };
  // The alphas are 0x80 (128) and 0, so the second background holds a colour that cannot be seen.
  // Without its hash sign the colour names the kept file, such as mixed-frame-40506080.png.
  for (const std::string background : {"#40506080", "#11223300"}) {
    ASSERT_EQ(outcome(frame(120, 80, layers, background)), "ok") << background;
    const fs::path kept = fs::path(KIV_MEDIA_FIXTURES) / ("mixed-frame-" + background.substr(1) + ".png");
    const Raster drawn = output();
    const Raster expected = pixels_of(testing::read_file(kept));
    EXPECT_EQ(largest_difference(drawn, expected, 0), 0) << background;
  }
}

TEST(FrameCompositing, OnePixelTable) {
  // In the first row the source's alpha is 128 / 255 = 0.502, so red gives 255 x 0.502 = 128 and
  // the blue beneath keeps 255 x 0.498 = 127. In the fourth row both alphas are 0.502: the
  // result's is 0.502 + 0.502 x 0.498 = 0.752, or 192, and green is the canvas's share, 255 x 0.25
  // / 0.752 = 85.
  const struct {
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> canvas;
    float opacity;
    // For the third channel of rows two and three, multiply gives 128 x 100 / 255 = 50 and screen
    // gives 128 + 100 - 50 = 178. White under multiply and black under screen leave the canvas as
    // it was.
    Blend mode;
    // Where the result's alpha is 0 the colour is 0 too, even if the canvas held 10, 20, 30 or 9,
    // 9, 9. Over an empty canvas there is nothing to blend with, so screen keeps the source's
    // colour.
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {{255, 0, 0, 128}, {0, 0, 255, 255}, 1, Blend::normal, {128, 0, 127, 255}},
      {{128, 128, 128, 255}, {255, 0, 100, 255}, 1, Blend::multiply, {128, 0, 50, 255}},
      {{128, 128, 128, 255}, {255, 0, 100, 255}, 1, Blend::screen, {255, 128, 178, 255}},
      {{255, 0, 0, 128}, {255, 255, 255, 128}, 1, Blend::normal, {255, 85, 85, 192}},
      {{255, 255, 255, 255}, {10, 20, 30, 255}, 1, Blend::multiply, {10, 20, 30, 255}},
      {{0, 0, 0, 255}, {10, 20, 30, 255}, 1, Blend::screen, {10, 20, 30, 255}},
      {{255, 0, 0, 255}, {10, 20, 30, 200}, 0, Blend::normal, {10, 20, 30, 200}},
      {{255, 0, 0, 255}, {10, 20, 30, 0}, 0, Blend::normal, {0, 0, 0, 0}},
      {{200, 100, 50, 0}, {9, 9, 9, 0}, 1, Blend::normal, {0, 0, 0, 0}},
      {{255, 0, 0, 128}, {0, 0, 0, 0}, 1, Blend::screen, {255, 0, 0, 128}},
  };
  for (const auto& c : cases) {
    Raster canvas{1, 1, 4, 8, c.canvas};
    composite_layer(canvas, Raster{1, 1, 4, 8, c.source}, 0, 0, c.opacity, c.mode);
    EXPECT_EQ(canvas.samples, c.expected) << int{c.source[0]} << "," << int{c.canvas[0]} << " mode "
                                          << static_cast<int>(c.mode);
  }
}

TEST(FrameCompositing, LayersAreClippedAtTheCanvasEdges) {
  // Red holds the column number, so a canvas pixel tells which layer column landed on it.
  Raster layer{20, 1, 4, 8, {}};
  for (std::uint8_t x = 0; x < 20; ++x) layer.samples.insert(layer.samples.end(), {x, 0, 0, 255});
  const Raster blank{30, 2, 4, 8, std::vector<std::uint8_t>(30 * 2 * 4, 7)};
  Raster canvas = blank;
  // At x -10 the layer's columns 10 to 19 fall on canvas columns 0 to 9 of the second row, and its
  // first ten are dropped.
  composite_layer(canvas, layer, -10, 1, 1, Blend::normal);
  for (std::size_t x = 0; x < 30; ++x) {
    const std::uint8_t* pixel = canvas.samples.data() + (30 + x) * 4;
    if (x < 10) {
      EXPECT_EQ(pixel[0], x + 10) << x;
    }
    if (x >= 10) {
      EXPECT_EQ(pixel[0], 7) << x;
    }
  }
  EXPECT_TRUE(std::equal(blank.samples.begin(), blank.samples.begin() + 30 * 4, canvas.samples.begin()));
  // Just outside on each side: 30 is the canvas width, -20 the layer's width to the left, 2 the
  // canvas height and -1 the layer's height above. One step nearer, and a pixel would be covered.
  for (const auto& [x, y] : {std::pair{30, 0}, {-20, 0}, {0, 2}, {0, -1}}) {
    Raster untouched = blank;
    composite_layer(untouched, layer, x, y, 1, Blend::normal);
    EXPECT_EQ(untouched.samples, blank.samples) << x << "," << y;
  }
}

TEST_F(StoryboardFrame, ResultDescribesThePublishedFileAndReplacesAnOldOne) {
  tree_.file(".kiv-files/frames/out.png", "old");
  // With no layers the canvas is the background alone, whose alpha 0x80 is 128.
  const auto result = render(frame(3, 2, Json::array(), "#ffffff80"));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Size and digest are expected from the bytes on disk, so the result has to describe the file
  // that was published.
  const std::string published = testing::read_file(root() / "frames/out.png");
  const Json expected = {
      {"ok", true},
      {"toolName", "compose_image"},
      {"summary", "图片已合成。"},
      {"data",
       {{"path", (root() / "frames/out.png").string()}, {"width", 3}, {"height", 2}, {"bytes", published.size()},
        {"sha256", sha256_hex(published)}}},
      {"evidence", {{"verified", true}, {"readback", {{"width", 3}, {"height", 2}}}}}};
  EXPECT_EQ(*result, expected);
  const Raster canvas = output();
  for (std::size_t i = 0; i < canvas.samples.size(); i += 4) {
    EXPECT_EQ(std::vector<std::uint8_t>(canvas.samples.begin() + i, canvas.samples.begin() + i + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 128}));
  }
  // Leaving background out gives opaque white, unlike frame(), which passes a transparent one.
  Json opaque = frame(1, 1, Json::array());
  opaque.erase("background");
  ASSERT_EQ(outcome(opaque), "ok");
  EXPECT_EQ(output().samples, (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // One name is left after two renders: the old file was replaced and no temporary file stays
  // behind.
  EXPECT_EQ(testing::names_in(root() / "frames"), (std::set<std::string>{"out.png"}));
}

// The rows start from a small valid request and change one thing, so a message can be tied to one
// rule. Texts are compared whole, so a change of wording has to be made here too.
TEST_F(StoryboardFrame, RefusesBadArgumentsPathsAndLayers) {
  const std::string dims = "Dimensions must be 1\u201316384 with at most 16777216 pixels";
  const std::string range = "scale must be >0 and <=16; opacity must be 0\u20131";
  const std::string unsafe =
      "SVG must be standalone and static; use separate PNG layers and AE reconstruction notes for effects";
  const std::string portable = "Use portable paths relative to the current project's .kiv-files";
  const std::string kinds = "Layers must reference SVG or PNG files";
  const std::string not_regular = "Input is not a regular file within the byte limit";
  const std::string rect = R"(<rect width="2" height="2" fill="red"/>)";
  const auto svg = [&](const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)" + body + "</svg>";
  };
  tree_.file(".kiv-files/ok.svg", svg(rect));
  tree_.file(".kiv-files/declared.svg", R"(<?xml version="1.0"?>)" + svg(rect));
  // The raw string needs the delimiter x, because its text contains a closing bracket followed by
  // a quote and would otherwise end there.
  tree_.file(".kiv-files/gradient.svg", svg(R"x(<rect width="2" height="2" fill="url(#g)"/>)x"));
  tree_.file(".kiv-files/comment.svg", svg("<!-- note -->" + rect));
  tree_.file(".kiv-files/linked.svg", svg(R"(<a xlink:href="x">)" + rect + "</a>"));
  tree_.file(".kiv-files/styled.svg", svg("<style>rect{}</style>" + rect));
  // Upper case, to show that the element is refused whatever its case.
  tree_.file(".kiv-files/filtered.svg", svg(R"(<FILTER id="f"/>)" + rect));
  // The blank before the equals sign is legal XML and must not hide the handler.
  tree_.file(".kiv-files/handler.svg", svg(R"(<rect width="2" height="2" onclick ="x"/>)"));
  tree_.file(".kiv-files/two.svg", svg(rect) + svg(rect));
  // The byte 0xE9 is an accented letter in Latin-1, but followed by < it is not valid UTF-8.
  tree_.file(".kiv-files/latin1.svg", svg("<text>caf\xE9</text>"));
  tree_.file(".kiv-files/broken.svg", svg("<rect width=\"2\""));
  tree_.file(".kiv-files/junk.png", "not a png");
  // One byte past the limit for SVG files; the byte limit test shows 256000 being accepted.
  tree_.file(".kiv-files/big.svg", std::string(256001, ' '));
  tree_.dir(".kiv-files/folder.png");
  tree_.dir("elsewhere");
  // A link is refused both as a folder on the way and as the file itself, even when its target is
  // a good drawing inside the root.
  tree_.link(".kiv-files/link", tree_ / "elsewhere");
  tree_.link(".kiv-files/outer.svg", tree_ / ".kiv-files/ok.svg");
  testing::run_tool_ok({"convert", "-size", "100x50", "xc:red", (root() / "plate.png").string()});
  const auto layer = [](Json fields) { return Json::array({std::move(fields)}); };
  const auto one = [&](const std::string& path) { return frame(4, 4, layer({{"path", path}})); };
  Json many = frame(4, 4, Json::array());
  for (int i = 0; i < 101; ++i) many["layers"].push_back({{"path", "ok.svg"}});
  const auto output_at = [&](const std::string& path) {
    Json arguments = frame(4, 4, Json::array());
    arguments["outputPath"] = path;
    return arguments;
  };

  // 16384 x 1024 is exactly 16777216 pixels, so 16384 x 1025 is too many although both sides are
  // allowed, and 16385 x 1 fails by its side alone. A scale of 16 is accepted and 16.5 is not. For
  // the 100 x 50 plate a scale of 0.004 gives 0.4 x 0.2, which rounds to nothing, while 16 gives
  // 1600 x 800.
  const struct {
    Json arguments;
    // A dot inside a folder name, as in take.2, is accepted; a dot at its start, a doubled slash
    // or a backslash is not. Extensions must be in lower case.
    std::string expected;
  } cases[] = {
      {{{"outputPath", "o.png"}, {"width", 1}, {"height", 1}, {"layers", Json::array()}, {"size", 1}},
       "unknown field `size`, expected one of `outputPath`, `width`, `height`, `background`, `layers`"},
      {output_at("out.PNG"), "outputPath must end in .png"},
      {many, "At most 100 layers are allowed"},
      {output_at("../out.png"), portable},
      {output_at("/out.png"), portable},
      {output_at("images\\out.png"), portable},
      {output_at("images//out.png"), portable},
      {output_at(".hidden/out.png"), portable},
      {output_at("images/take.2/out.png"), "ok"},
      {output_at("link/out.png"), "Refusing linked path: " + (root() / "link").string()},
      {frame(16384, 1025, Json::array()), dims},
      {frame(0, 4, Json::array()), dims},
      {frame(16385, 1, Json::array()), dims},
      {frame(4, 4, Json::array(), "#FFF"), "background must be #RRGGBB or #RRGGBBAA"},
      {frame(4, 4, Json::array(), "#ffffff\n"), "background must be #RRGGBB or #RRGGBBAA"},
      {frame(4, 4, Json::array(), "#GG0000"), "background must be #RRGGBB or #RRGGBBAA"},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"scale", 0}})), range},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"scale", -1}})), range},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"scale", 16.5}})), range},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"scale", 16}})), "ok"},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"opacity", 1.0}})), "ok"},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"opacity", 1.01}})), range},
      {frame(4, 4, layer({{"path", "ok.svg"}, {"blendMode", "overlay"}})),
       "unknown variant `overlay`, expected one of `normal`, `multiply`, `screen`"},
      {one("plate.PNG"), kinds},
      {one("ok.Svg"), kinds},
      {one("ok.svg/"), kinds},
      {one("../ok.svg"), portable},
      {one("link/ok.svg"), "Refusing linked path: " + (root() / "link").string()},
      {one("outer.svg"), "Refusing linked path: " + (root() / "outer.svg").string()},
      {one("missing.svg"), "No such file or directory (os error 2)"},
      {one("folder.png"), not_regular},
      {one("big.svg"), not_regular},
      {one("declared.svg"), unsafe},
      {one("gradient.svg"), unsafe},
      {one("comment.svg"), unsafe},
      {one("linked.svg"), unsafe},
      {one("styled.svg"), unsafe},
      {one("filtered.svg"), unsafe},
      {one("handler.svg"), unsafe},
      {frame(4, 4, layer({{"path", "plate.png"}, {"scale", 0.004}})), "Scaled layer dimensions are out of range"},
      {frame(4, 4, layer({{"path", "plate.png"}, {"scale", 16}})), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.arguments), c.expected) << c.arguments.dump();

  // The messages of the decoders are their own; they only have to fail.
  // two.svg passes the root pattern (it spans from the first <svg to the last </svg>) but
  // the parser refuses the second root.
  for (const char* name : {"latin1.svg", "broken.svg", "two.svg", "junk.png"}) {
    const std::string text = outcome(one(name));
    EXPECT_NE(text, "ok") << name;
    EXPECT_FALSE(text.empty()) << name;
  }
}

TEST_F(StoryboardFrame, RootMustBeAnAbsoluteUnlinkedFolder) {
  const std::string absolute = "Use the current project's absolute .kiv-files root";
  // The link leads to the real root, so it is refused for being a link and not for its target.
  tree_.link("linked-root", root());
  const Json arguments = frame(1, 1, Json::array());
  const struct {
    // A .. component is refused even where the path leads back to the same folder, while a
    // trailing ./ is accepted. A plain file gets the same answer as a missing folder.
    fs::path root;
    std::string expected;
  } cases[] = {
      {".kiv-files", absolute},
      {root() / "../.kiv-files", absolute},
      {root() / "./", "ok"},
      {tree_ / "linked-root", "Refusing linked path: " + (tree_ / "linked-root").string()},
      {tree_ / "missing", "Project directory does not exist"},
      {tree_.file("plain-file"), "Project directory does not exist"},
  };
  for (const auto& c : cases) {
    const auto result = render_storyboard_frame(c.root, arguments, cancel_);
    EXPECT_EQ(result ? "ok" : result.error(), c.expected) << c.root;
  }
}

TEST_F(StoryboardFrame, ByteLimitsOfLayerFilesAndTheirTotal) {
  // A valid PNG padded to exactly 16000000 bytes (the decoder stops at its end chunk).
  const fs::path plate = root() / "plate.png";
  testing::run_tool_ok({"convert", "-size", "2x2", "xc:blue", plate.string()});
  fs::resize_file(plate, 16'000'000);
  const fs::path bigger = root() / "bigger.png";
  fs::copy_file(plate, bigger);
  fs::resize_file(bigger, 16'000'001);
  std::string drawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="1" height="1"/>)";
  // The 6 is the length of the closing tag, so the padded drawing comes to exactly 256000 bytes.
  drawing += std::string(256'000 - drawing.size() - 6, ' ') + "</svg>";
  tree_.file(".kiv-files/exact.svg", drawing);

  // The same file counts again for each layer that names it: four times 16000000 is exactly the
  // allowed 64000000, five times is 80000000. An x of 100 puts the layer outside the 2 x 2 canvas.
  const auto repeated = [&](const std::string& path, int times, std::int32_t x = 0) {
    Json layers = Json::array();
    for (int i = 0; i < times; ++i) layers.push_back({{"path", path}, {"x", x}});
    return frame(2, 2, layers);
  };
  EXPECT_EQ(outcome(repeated("exact.svg", 1)), "ok");
  EXPECT_EQ(outcome(repeated("plate.png", 4)), "ok");
  EXPECT_EQ(outcome(repeated("plate.png", 5, 100)), "Layer files exceed 64000000 bytes");  // off-canvas still counts
  EXPECT_EQ(outcome(repeated("bigger.png", 1)), "Input is not a regular file within the byte limit");
}

TEST_F(StoryboardFrame, CancellationPublishesNothing) {
  tree_.file(".kiv-files/ok.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="2" height="2"/></svg>)");
  const Json arguments = frame(4, 4, Json::array({{{"path", "ok.svg"}}, {{"path", "ok.svg"}}}));

  // Set before the call, the flag stops the render before it creates the output folder.
  RunCancelFlag early;
  early.cancel();
  const auto before = render_storyboard_frame(root(), arguments, early);
  EXPECT_EQ(before ? "ok" : before.error(), "Rendering cancelled before publication");
  EXPECT_FALSE(fs::exists(root() / "frames"));

  // Cancelled while the last layer is composited: the check before the rename catches it.
  static RunCancelFlag* late = nullptr;
  RunCancelFlag flag;
  late = &flag;
  // late is static so that the lambda needs no capture. Index 1 is the second of the two layers,
  // so both have been reached when the flag is set. late points at this test's local flag, so the
  // observer must not run after the test; the fixture's destructor removes it.
  set_frame_layer_observer([](std::size_t index) {
    if (index == 1) late->cancel();
  });
  const auto during = render_storyboard_frame(root(), arguments, flag);
  EXPECT_EQ(during ? "ok" : during.error(), "Rendering cancelled before publication");
  EXPECT_TRUE(fs::is_directory(root() / "frames"));
  // The folder was made before the check, but the temporary file is gone and no frame took its
  // place.
  EXPECT_TRUE(testing::names_in(root() / "frames").empty());
}

TEST(ScaledLayerSize, RoundsHalvesAwayFromZeroAndChecksTheCanvasRule) {
  EXPECT_EQ(scaled_layer_size(100, 50, 0.5F), (std::pair<std::uint32_t, std::uint32_t>{50, 25}));
  // 5 x 0.5 = 2.5 becomes 3 and 3 x 0.5 = 1.5 becomes 2; rounding halves to even would give 2 for
  // the first.
  EXPECT_EQ(scaled_layer_size(5, 3, 0.5F), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  EXPECT_EQ(scaled_layer_size(100, 50, 0.004F).error(), "Scaled layer dimensions are out of range");
  // 2000 x 9 = 18000 is longer than a side may be.
  EXPECT_EQ(scaled_layer_size(2000, 1, 9.0F).error(), "Scaled layer dimensions are out of range");
  // Here each side is 16384 and allowed by itself, but their product is 268435456 pixels, so the
  // canvas rule answers with its own message.
  EXPECT_EQ(scaled_layer_size(8192, 8192, 2.0F).error(), "Dimensions must be 1\u201316384 with at most 16777216 pixels");
}

TEST(DeserializeBlend, NamesAndUnitObjects) {
  EXPECT_EQ(deserialize_blend(Json("screen")).value(), Blend::screen);
  // A mode may also come as an object with the name as its key and null as its value.
  EXPECT_EQ(deserialize_blend(Json{{"multiply", nullptr}}).value(), Blend::multiply);
  EXPECT_EQ(deserialize_blend(Json("Normal")).error(),
            "unknown variant `Normal`, expected one of `normal`, `multiply`, `screen`");
}

}  // namespace
}  // namespace kiv
