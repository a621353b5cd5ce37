#pragma once

// Reading a page call's JSON text, shared by every bridge.
//
// A composer import carries each file as an array of byte numbers (a 25 MiB file is about
// 95 MiB of text). Built as a JSON tree, every number would be a node of its own; the
// reader folds the `bytes` arrays of such a call into byte buffers (JSON binary values)
// while it reads, so the call costs a small multiple of the file instead.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/json.hpp"
#include "shell/chunked_call_text.hpp"

namespace kiv {

// A call larger than this is refused before any of it is parsed.
inline constexpr std::size_t kMaxPageCallBytes = std::size_t{128} << 20;
inline constexpr std::string_view kPageCallTooLarge = "the call is larger than 128 MiB";
inline constexpr std::string_view kPageCallNotJson = "the call is not JSON";

// Builds the tree of a call from parser events. Under a call whose top-level `cmd` is the
// composer import, read before its `args`, the array `args.attachments[i].bytes` becomes a
// binary value while every element is an integer from 0 to 255; at the first other element
// it turns back into an ordinary array, so the command's own argument errors stay as they are.
class PageCallReader {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null();
  bool boolean(bool value);
  bool number_integer(Json::number_integer_t value);
  bool number_unsigned(Json::number_unsigned_t value);
  bool number_float(Json::number_float_t value, const string_t& text);
  bool string(string_t& value);
  bool binary(binary_t& value);
  bool start_object(std::size_t elements);
  bool key(string_t& value);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error);

  Json take() { return std::move(root_); }
  // The text stopped at a container deeper than kMaxJsonDepth.
  bool too_deep() const { return too_deep_; }

 private:
  bool value(Json value);
  bool open(Json container);
  bool close();
  bool at_import_bytes() const;
  void unfold();

  Json root_;
  // The open containers, each with the key it was placed under ("" in an array).
  std::vector<Json*> open_;
  std::vector<std::string> keys_;
  std::string pending_key_;
  bool import_call_ = false;
  bool too_deep_ = false;
  std::optional<std::vector<std::uint8_t>> bytes_;
};

// The call read from its text received in pieces, or kPageCallNotJson (kJsonTooDeep for a
// call nested deeper than kMaxJsonDepth); each piece is freed once read.
std::expected<Json, std::string> read_page_call(ChunkedCallText& text);

// The call read from its whole text, or kPageCallNotJson or kJsonTooDeep; a text over
// kMaxPageCallBytes is refused unread with kPageCallTooLarge.
std::expected<Json, std::string> read_page_call(std::string_view text);

// The `id` member a call's text begins with, read without parsing the rest.
std::optional<long long> leading_page_call_id(std::string_view text);

}  // namespace kiv
