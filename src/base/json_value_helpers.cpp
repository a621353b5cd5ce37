/*
 * Edits or inspects JSON values in place; a value of an unexpected type gets a defined answer
 * rather than an exception.
 */
#include "base/json_value_helpers.hpp"

#include "base/unicode.hpp"

namespace kiv {

namespace {
constexpr std::size_t kMaxScopeUtf16Units = 100;
}  // namespace

void remove_null_fields(Json& object) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end();) {
    if (it->is_null()) {
      // Erasing returns the iterator to the next member, so only the other branch steps.
      it = object.erase(it);
    } else {
      ++it;
    }
  }
}

Json empty_text_object() { return Json{{"text", ""}}; }

bool scope_is_invalid(const Json* scope) {
  if (scope == nullptr) return false;
  if (!scope->is_string()) return true;
  return utf16_length(scope->get_ref<const std::string&>()) > kMaxScopeUtf16Units;
}

}  // namespace kiv
