/*
 * Adds the errno number only for codes of the system or generic category; a code from another
 * category gives its plain message.
 */
#include "platform/os_error.hpp"

namespace kiv {

std::string os_error_text(int errno_value) {
  return std::system_category().message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace kiv
