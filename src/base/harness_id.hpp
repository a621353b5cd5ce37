#pragma once

// The harness id rule: 1 to 200 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
// Session, run, message, request, control and tool-use ids that cross the sidecar line or
// reach the Kiv Runtime obey it.
#include <string_view>

namespace kiv {

bool is_valid_harness_id(std::string_view text);

}  // namespace kiv
