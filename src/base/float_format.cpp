/*
 * Takes the shortest digits from std::to_chars and lays them out again as plain decimal or
 * exponent form, depending on where the decimal point falls.
 */
#include "base/float_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kiv {

std::string format_shortest_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // The sign bit, unlike a comparison with zero, also catches negative zero, giving "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e[-]x.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr - buffer);
  const auto e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  // std::stoi drops the plus sign and leading zeros: "+20" gives 20, "-07" gives -7.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // 1e15 has point 16 and is written out in full; 1e16 has point 17 and stays "1e16".
  if (point >= length && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    // 1e-5 has point -4 and becomes "0.00001"; 1e-6 has point -5 and keeps its exponent.
    out.append("0.").append(-point, '0').append(digits);
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

}  // namespace kiv
