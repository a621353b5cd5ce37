#pragma once

#include <string>
#include <string_view>

namespace kiv::tools_cli {

// The whole of standard input; panics with "stdin read: ..." when it cannot be
// read or is not UTF-8. A process without standard input reads as empty.
std::string read_standard_input();

// Writes every byte to the stream, repeating partial and interrupted writes.
// A process without that stream drops the bytes; any other failure panics
// with "failed printing to <stream name>: ...".
void write_to_standard_output(std::string_view bytes);
void write_to_standard_error(std::string_view bytes);

}  // namespace kiv::tools_cli
