/*
 * Throws the message with the caller's source position as a Panic.
 */
#include "panic.hpp"

#include <utility>

namespace kiv::tools_cli {

void panic(std::string message, std::source_location where) {
  throw Panic{std::move(message), where};
}

}  // namespace kiv::tools_cli
