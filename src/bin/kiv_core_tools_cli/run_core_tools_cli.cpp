/*
 * Carries one request from standard input to one result line on standard output. The input is
 * parsed, decoded into a request with defaults and dispatched by tool name, and the tool's JSON is
 * written out. Invalid JSON and unknown tools do not stop the run: both still lead to a result
 * line.
 */
#include "run_core_tools_cli.hpp"

#include "error_result.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "request.hpp"
#include "standard_streams.hpp"
#include "tools.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::string_view kInvalidJsonPrefix = "kiv-core-tools-cli: invalid JSON on stdin: ";
constexpr std::string_view kUnsupportedToolPrefix = "kiv-core-tools-cli: unsupported tool '";

JsonValue unsupported_tool_result(const std::string& tool_name) {
  JsonValue::Object error;
  error["code"] = kUnknownTool;
  error["message"] = std::string(kUnsupportedToolPrefix) + tool_name + "'";
  error["classification"] = "fatal";
  JsonValue::Object result;
  result["ok"] = false;
  result["toolName"] = tool_name;
  result["error"] = std::move(error);
  return result;
}

JsonValue read_request_document() {
  const std::string input = read_standard_input();
  auto document = read_json(trim_white_space(input));
  if (document) return std::move(*document);
  // The complaint goes to standard error, so standard output still holds nothing but the result
  // line.
  write_to_standard_error(std::string(kInvalidJsonPrefix) + document.error() + "\n");
  return fallback_request_document();
}

// Names match exactly, case included; view_image alone is not given the two folders.
JsonValue dispatch(const CoreToolsCliRequest& request) {
  const std::string& tool = request.tool_name;
  if (tool == "view_image") return view_image_tool(request.arguments);
  if (tool == "kiv_read_skill") {
    return read_skill_tool(request.arguments, request.app_data_dir, request.resource_dir);
  }
  if (tool == "kiv_read_skill_file") {
    return read_skill_file_tool(request.arguments, request.app_data_dir, request.resource_dir);
  }
  if (tool == "kiv_list_skill_files") {
    return list_skill_files_tool(request.arguments, request.app_data_dir, request.resource_dir);
  }
  return unsupported_tool_result(tool);
}

}  // namespace

void run_core_tools_cli() {
  const CoreToolsCliRequest request = decode_request(read_request_document());
  std::string line = write_json(dispatch(request));
  // Added before writing, so the text and its line end go out in one call.
  line.push_back('\n');
  write_to_standard_output(line);
}

}  // namespace kiv::tools_cli
