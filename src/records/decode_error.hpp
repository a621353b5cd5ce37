#pragma once

// The texts of a failed record decode. Every failure is one line naming what was found
// and what was expected; no position is given since the input is a value, not JSON text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv::records {

// How a received value is named: null, boolean `true`, integer `-1`,
// floating point `3.0`, string "a\"b", sequence, map.
std::string describe_found(const Json& value);

// A list of names for the unknown-field and unknown-variant texts:
// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string describe_names(std::span<const std::string_view> names);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_value_words(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
std::string invalid_length(std::size_t length, std::string_view expected);

// "struct Frame with 5 elements"; "struct BackendGetImageJobRequest with 1 element".
std::string record_length_words(std::string_view record_name, std::size_t count);

// The error of a page command whose argument could not be read.
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_argument(std::string_view command, std::string_view key);

}  // namespace kiv::records
