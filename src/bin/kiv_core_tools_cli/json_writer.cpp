/*
 * Serialises a JsonValue by appending to one string that the whole recursion shares. write_value
 * dispatches on the stored alternative through ValueWriter, whose array and object overloads call
 * write_value again for their elements.
 */
#include "json_writer.hpp"

#include <charconv>
#include <cmath>

namespace kiv::tools_cli {
namespace {

void write_string(std::string& out, const std::string& text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(hex_digits[byte >> 4]);
          out.push_back(hex_digits[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

template <typename Number>
void write_number(std::string& out, Number number) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 1.0 comes out as "1". The buffer exceeds the longest such text, so the error code is not
  // needed.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// Declared early because ValueWriter and write_value call each other.
void write_value(std::string& out, const JsonValue& value);

// std::visit needs a matching overload for each alternative, so a new type in JsonValue's variant
// has to be handled here too.
struct ValueWriter {
  std::string& out;
  void operator()(std::nullptr_t) const { out.append("null"); }
  void operator()(bool flag) const { out.append(flag ? "true" : "false"); }
  void operator()(std::int64_t number) const { write_number(out, number); }
  void operator()(std::uint64_t number) const { write_number(out, number); }
  void operator()(double number) const {
    // JSON has no notation for infinities or NaN, so they become null.
    if (std::isfinite(number)) {
      write_number(out, number);
    } else {
      out.append("null");
    }
  }
  void operator()(const std::string& text) const { write_string(out, text); }
  void operator()(const JsonValue::Array& array) const {
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_value(out, array[i]);
    }
    out.push_back(']');
  }
  void operator()(const JsonValue::Object& object) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      write_value(out, member);
    }
    out.push_back('}');
  }
};

void write_value(std::string& out, const JsonValue& value) { std::visit(ValueWriter{out}, value.data); }

}  // namespace

std::string write_json(const JsonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace kiv::tools_cli
