/*
 * Joins strerror's text with the number itself, which stays recognisable whatever the wording.
 */
#include "io_error_text.hpp"

#include <cstring>

namespace kiv::tools_cli {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace kiv::tools_cli
