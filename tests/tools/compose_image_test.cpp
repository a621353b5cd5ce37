// compose_image: the project check before the arguments, renderer failures as one issue
// with the worked example, and a composed frame against ImageMagick's composite.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_handle.hpp"
#include "files/app_services.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"
#include "tools/core_tools.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::run_tool_ok;

// The arguments are a plain string, which could not pass as a request, so getting the project
// error shows that the project was looked at first.
TEST(ComposeImage, WithoutFilesStateTheProjectIsUnavailableBeforeTheArgumentsAreRead) {
  testing::ScopedTempHome home;
  AppHandle app(home.root(), nullptr, 1);
  RunCancelFlag cancel;
  const auto result = compose_image_blocking(app, Json("not even an object"), cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "PROJECT_UNAVAILABLE");
  EXPECT_EQ(result.error().message, "暂时无法读取当前工程。");
  EXPECT_EQ(result.error().hint, "Read the current project before retrying: Kiv files are not initialized");
}

class ComposeImageApp : public testing::ToolsApp {
 protected:
  // Passed to each call and never set here, so no test in this fixture ends by cancellation.
  RunCancelFlag cancel;
};

TEST_F(ComposeImageApp, RendererFailuresCarryTheArgumentsAndOneIssue) {
  std::filesystem::create_directories(*current_project_root(app_));
  Json layers = Json::array();
  // 101 layers are one more than allowed. They all name a.png, which this test never creates, yet
  // the count is the only issue reported.
  for (int i = 0; i < 101; ++i) layers.push_back({{"path", "a.png"}});
  const Json arguments{{"outputPath", "out.png"}, {"width", 4}, {"height", 4}, {"layers", layers}};
  const auto result = compose_image_blocking(app_, arguments, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "图片未能合成。");
  const Json& details = *result.error().details;
  // The arguments come back unchanged next to the issue and a worked example, so the caller can
  // see what was sent beside what a valid call looks like.
  EXPECT_EQ(details["received"], arguments);
  EXPECT_EQ(details["issues"], Json::array({"At most 100 layers are allowed"}));
  EXPECT_EQ(details["example"]["outputPath"], "images/composed.png");
  EXPECT_EQ(details["candidates"], Json::array());
}

// Composes the same two pictures with the tool and with ImageMagick and compares the pixels. Both
// pictures are opaque, so the result depends on position and stacking order and not on how
// transparency is blended.
TEST_F(ComposeImageApp, OpaqueLayersMatchImageMagick) {
  const fs::path root = *current_project_root(app_);
  fs::create_directories(root / "layers");
  run_tool_ok({"convert", "-size", "64x48", "gradient:red-blue", (root / "layers/back.png").string()});
  // At x 7 and y 9 the 20x10 box covers columns 7 to 26 and rows 9 to 18, well inside the 64x48
  // frame, so nothing is cut off.
  run_tool_ok({"convert", "-size", "20x10", "xc:#33cc66", (root / "layers/box.png").string()});
  // Layers are listed from the bottom up. The back picture gives no x or y and has to land at 0, 0
  // to fill the frame.
  const Json arguments{{"outputPath", "frames/out.png"},
                       {"width", 64},
                       {"height", 48},
                       {"layers", {{{"path", "layers/back.png"}}, {{"path", "layers/box.png"}, {"x", 7}, {"y", 9}}}}};
  const auto result = compose_image_blocking(app_, arguments, cancel);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ((*result)["toolName"], "compose_image");
  const fs::path expected = root / "expected.png";
  // ImageMagick takes the overlay first and the background second, the reverse of the layer list
  // above.
  run_tool_ok({"composite", "-geometry", "+7+9", (root / "layers/box.png").string(), (root / "layers/back.png").string(),
               expected.string()});
  // Pixels further apart than one level in 255 are counted.
  const auto counted = testing::run_tool({"sh", "-c",
                                          "compare -metric AE -fuzz 0.5% '" + (root / "frames/out.png").string() +
                                              "' '" + expected.string() + "' null: 2>&1"});
  // compare prints its count on standard error, which run_tool sends to /dev/null, so the shell
  // redirects it into the captured output. The text must be exactly "0"; an error message from
  // compare, for example about a missing frame, would fail here as well.
  EXPECT_EQ(counted.out, "0") << counted.out;
}

}  // namespace
}  // namespace kiv
