/*
 * Turns the request document into the settled request, filling the gaps with defaults.
 */
#include "request.hpp"

#include "resource_folder.hpp"
#include "skill_roots.hpp"

namespace kiv::tools_cli {

// It holds no resourceDir, so decode_request works out that folder itself.
JsonValue fallback_request_document() {
  JsonValue::Object document;
  document["tool"] = "";
  document["args"] = JsonValue::Object{};
  document["appDataDir"] = "";
  return document;
}

CoreToolsCliRequest decode_request(const JsonValue& document) {
  CoreToolsCliRequest request;
  if (const auto* tool = json_string_member(document, "tool")) request.tool_name = *tool;
  const JsonValue* arguments = json_member(document, "args");
  // The arguments are copied with whatever type they have; only a missing member becomes an empty
  // object.
  request.arguments = arguments != nullptr ? *arguments : JsonValue(JsonValue::Object{});
  const auto* app_data_dir = json_string_member(document, "appDataDir");
  request.app_data_dir = app_data_dir != nullptr ? fs::path(*app_data_dir) : default_app_data_dir();
  const auto* resource_dir = json_string_member(document, "resourceDir");
  request.resource_dir = resource_dir != nullptr ? fs::path(*resource_dir) : fallback_resource_dir();
  return request;
}

}  // namespace kiv::tools_cli
