/*
 * Builds the texts of decode errors by joining strings; the functions keep no state and can be
 * called in any order. Two helpers carry the shared wording: describe_found turns a JSON value
 * into a phrase for its type, with its content if it is a scalar, and describe_names turns a list
 * of names into backticked alternatives. The other functions put such phrases, or plain names and
 * counts, into fixed sentences.
 */
#include "records/decode_error.hpp"

#include <cstdio>

#include "base/float_format.hpp"

namespace kiv::records {
namespace {

// Quotes a text the way the found value of an error shows it: double quotes,
// backslash escapes for quotes, backslashes and control characters.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and the tests
    // below would miss them.
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned code = byte;
    std::size_t width = 1;
    // C1 controls arrive as two UTF-8 bytes: C2 80..9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // The code point of a C2 pair equals its second byte: C2 85 is U+0085, so both bytes become
      // one code. C2 A9 fails this range and its bytes are copied one by one, unchanged.
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        width = 2;
      }
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (code < 0x20 || code == 0x7F || width == 2) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
          out += escaped;
        } else {
          out.append(text.substr(i, width));
        }
    }
    // The loop's own step passes one byte; this passes the second byte of a C1 pair.
    i += width - 1;
  }
  return out + "\"";
}

}  // namespace

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read as unsigned, since values above the signed 64-bit maximum would print wrongly through
    // the branch above. Both branches say "integer".
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_shortest_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string describe_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  // unknown_field and unknown_variant word an empty list themselves, so this serves direct
  // callers.
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return invalid_value_words(describe_found(found), expected);
}

// Takes a phrase that is already described and adds no quoting, for callers that have no Json
// value to hand over.
std::string invalid_value_words(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + describe_names(keys);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + describe_names(variants);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Reads as the expected part of invalid_length: "invalid length 3, expected struct Frame with 5
// elements". Only a count of 1 takes the singular, so 0 gives "0 elements".
std::string record_length_words(std::string_view record_name, std::size_t count) {
  return "struct " + std::string(record_name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

// Unlike invalid_argument, sets neither the command nor the key in backticks.
std::string missing_argument(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace kiv::records
