/*
 * Builds a refusal as nested JSON objects; the classification is "recoverable" whatever code the
 * caller passes.
 */
#include "error_result.hpp"

namespace kiv::tools_cli {

JsonValue cli_error_result(std::string_view code, std::string_view message) {
  JsonValue::Object result;
  result["ok"] = false;
  JsonValue::Object error;
  error["code"] = code;
  error["message"] = message;
  error["classification"] = "recoverable";
  result["error"] = std::move(error);
  return result;
}

}  // namespace kiv::tools_cli
