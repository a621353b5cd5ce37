#pragma once

#include <string>

namespace kiv {

// The shortest decimal text that reads back to the same double, always showing that it
// is a float: whole values keep ".0" (3.0), very large or small ones use an exponent
// without "+" or leading zeros (1e300, 1.5e-7). Infinities and NaN are "inf", "-inf", "NaN".
std::string format_shortest_float(double value);

}  // namespace kiv
