/*
 * Builds one message text from a skill's name and the reason its deletion failed.
 */
#include "base/skill_delete_error.hpp"

namespace kiv {

std::string skill_permanent_delete_error(std::string_view name, std::string_view error_text) {
  return "failed to permanently delete Skill " + std::string(name) + ": " + std::string(error_text);
}

}  // namespace kiv
