#include "media/storyboard_frame.hpp"
#include "files/app_services.hpp"
#include "tools/core_tools.hpp"

namespace kiv {

// The adapter in front of the storyboard frame renderer: the current project's files
// folder, and a renderer failure as INVALID_ARGUMENT with the problem and a worked example.
CoreToolOutcome compose_image_blocking(const AppHandle& app, const Json& arguments, const RunCancelFlag& cancel) {
  auto root = current_project_root(app);
  if (!root) {
    auto error = core_tool_error("PROJECT_UNAVAILABLE", "暂时无法读取当前工程。");
    error.hint = "Read the current project before retrying: " + root.error();
    return std::unexpected(std::move(error));
  }
  auto rendered = render_storyboard_frame(*root, arguments, cancel);
  if (rendered) return std::move(*rendered);
  auto error = core_tool_error("INVALID_ARGUMENT", "图片未能合成。");
  error.hint =
      "Inspect details.issues and current output before retrying. Use project-relative SVG/PNG layers, a PNG "
      "outputPath and explicit width/height.";
  error.details = Json{{"candidates", Json::array()},
                       {"example",
                        {{"height", 1080},
                         {"layers", {{{"path", "storyboard/shots/shot-1.svg"}}}},
                         {"outputPath", "images/composed.png"},
                         {"width", 1920}}},
                       {"expected", "Current project files, bounded dimensions and static SVG/PNG layers"},
                       {"issues", {rendered.error()}},
                       {"received", arguments}};
  return std::unexpected(std::move(error));
}

}  // namespace kiv
