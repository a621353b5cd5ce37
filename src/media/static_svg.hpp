#pragma once

// The safety rule for SVG files Kiv draws or shows: one svg root element and nothing that
// could fetch, run or import anything (document types, comments, scripts, styles,
// references, event handlers, animation). Frame layers also refuse filters.
#include <string_view>

namespace kiv {

enum class StaticSvgUse { storyboard_page, frame_layer };

// Whether the UTF-8 text is a standalone, static SVG document under the rule of `use`.
bool is_standalone_static_svg(std::string_view text, StaticSvgUse use);

}  // namespace kiv
