#pragma once

// Percent-encoding of values placed in request paths and query strings: every byte but
// ASCII letters, digits, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits.
#include <string>
#include <string_view>

namespace kiv {

std::string encode_query_value(std::string_view text);
std::string encode_path_segment(std::string_view text);

}  // namespace kiv
