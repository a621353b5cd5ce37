#pragma once

// Decodes several arguments of a page command at once, in key order; the first failure is
// the command's whole error text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "records/decode.hpp"

namespace kiv::records {

template <class... Ts, class... Keys>
std::expected<std::tuple<Ts...>, std::string> decode_arguments(const Json& args, std::string_view command,
                                                               Keys... keys) {
  std::tuple<Decoded<Ts>...> decoded{decode_argument<Ts>(args, command, keys)...};
  std::optional<std::string> failure;
  std::apply([&](const auto&... one) { ((failure || one ? void() : void(failure = one.error())), ...); }, decoded);
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&... one) { return std::tuple<Ts...>(std::move(*one)...); }, decoded);
}

}  // namespace kiv::records
