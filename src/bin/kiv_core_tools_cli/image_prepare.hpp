#pragma once

#include <string>
#include <string_view>

#include "json_value.hpp"

namespace kiv::tools_cli {

// The item of one image file: {"image_url": data URL, "path": path}. Content
// that decodes is bounded to 768 pixels a side and re-encoded as JPEG; any
// other content travels unchanged under the fallback MIME type.
JsonValue prepare_view_image_item(std::string_view bytes, const std::string& path,
                                  std::string_view fallback_mime_type);

}  // namespace kiv::tools_cli
