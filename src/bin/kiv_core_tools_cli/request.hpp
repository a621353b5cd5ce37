#pragma once

#include <string>

#include "file_system.hpp"
#include "json_value.hpp"

namespace kiv::tools_cli {

// The run's request as the intake settles it: no key is required and a key of
// the wrong type takes its default.
struct CoreToolsCliRequest {
  std::string tool_name;
  JsonValue arguments;
  fs::path app_data_dir;
  fs::path resource_dir;
};

// What stands in for input that is not valid JSON.
JsonValue fallback_request_document();

CoreToolsCliRequest decode_request(const JsonValue& document);

}  // namespace kiv::tools_cli
