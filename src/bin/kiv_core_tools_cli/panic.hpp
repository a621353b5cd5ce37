#pragma once

#include <source_location>
#include <string>

namespace kiv::tools_cli {

// A failure that ends the run without a result line. It unwinds to the entry,
// which reports it on standard error and ends the process with status 101, so
// every value of the run is released on the way out.
struct Panic {
  std::string message;
  std::source_location where;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

}  // namespace kiv::tools_cli
