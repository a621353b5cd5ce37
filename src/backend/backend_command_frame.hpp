#pragma once

// The frame of every page command that makes one plain request to Kiv-Server: the
// arguments are decoded by key in the command's order (the first failure is the answer),
// then the body runs on the blocking worker pool, because a request blocks on the
// network, while the command's task waits without holding a thread. Shared by the
// backend's commands and by every other folder's commands that call Kiv-Server.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/blocking_pool.hpp"
#include "app/command_registry.hpp"
#include "records/decode.hpp"

namespace kiv {

template <class... Args>
using ArgumentKeys = std::array<std::string_view, sizeof...(Args)>;

namespace frame_detail {

template <class... Args, std::size_t... Index>
std::expected<std::tuple<Args...>, std::string> decode_arguments(const Json& args,
                                                                 [[maybe_unused]] std::string_view command,
                                                                 const ArgumentKeys<Args...>& keys,
                                                                 std::index_sequence<Index...>) {
  std::tuple<records::Decoded<Args>...> decoded{records::decode_argument<Args>(args, command, keys[Index])...};
  std::optional<std::string> error;
  ((error || std::get<Index>(decoded) || (error = std::get<Index>(decoded).error(), true)), ...);
  if (error) return std::unexpected(std::move(*error));
  return std::tuple<Args...>{std::move(*std::get<Index>(decoded))...};
}

template <class T>
CommandResult flattened(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return command_error(std::move(nested.error()));
  return to_command_result(std::move(*nested));
}

}  // namespace frame_detail

// Decodes the arguments by key in the order given; the first failure is the answer.
template <class... Args>
std::expected<std::tuple<Args...>, std::string> decode_arguments(const Json& args, std::string_view command,
                                                                 const ArgumentKeys<Args...>& keys) {
  return frame_detail::decode_arguments<Args...>(args, command, keys, std::index_sequence_for<Args...>{});
}

// Defines an asynchronous command whose body `call(Args...)`, or `call(AppHandle&,
// Args...)` for a body that needs the application's state, returns std::expected<T,
// std::string> and runs on the blocking worker pool.
template <class... Args, class Call>
void define_backend_request(CommandRegistry& registry, std::string_view name, ArgumentKeys<Args...> keys, Call call) {
  registry.define_async(name, [name, keys, call](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto decoded = decode_arguments<Args...>(args, name, keys);
    if (!decoded) co_return command_error(std::move(decoded.error()));
    co_return frame_detail::flattened(co_await run_on_blocking_pool(app.blocking_pool(), [&] {
      if constexpr (std::is_invocable_v<Call, AppHandle&, Args...>) {
        return std::apply(call, std::tuple_cat(std::tie(app), std::move(*decoded)));
      } else {
        return std::apply(call, std::move(*decoded));
      }
    }));
  });
}

}  // namespace kiv
