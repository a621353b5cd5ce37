#pragma once

// The wire to the Kiv Runtime: JSON-RPC 2.0, one compact JSON object per line on the
// child's stdin and stdout, its stderr echoed and its last lines kept. Every outgoing
// line passes through the one writer under the stdin lock, whole, so lines never mix.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/unique_fd.hpp"
#include "runtime/mcp_client.hpp"

namespace kiv {

// Longest line, its line feed included.
inline constexpr std::size_t kRuntimeMaxLineBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kRuntimeOversizedMessage = "Kiv Runtime sent an oversized message";
inline constexpr std::string_view kRuntimeStdinClosed = "Kiv Runtime stdin is closed.";
inline constexpr std::string_view kRuntimeDroppedRequest = "Kiv Runtime dropped the request.";
inline constexpr std::string_view kRuntimeClosedStdout = "Kiv Runtime closed its stdout.";

// Reads lines through an 8 KiB buffer: the bytes up to and including the next line feed
// (the last line may lack one), at most kRuntimeMaxLineBytes each.
class RuntimeLineReader {
 public:
  explicit RuntimeLineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // The next raw line, none at the end of the stream, or the read failure's text.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  UniqueFd fd_;
  std::string buffered_;
  bool at_end_ = false;
};

// The single writer: serialises the message, appends a line feed and writes it whole
// under the stdin lock. A failed write closes the client with its text.
asio::awaitable<std::expected<void, McpError>> write_runtime_request_line(McpClient& client, const Json& message);

// Registers the answer channel under `id`, then writes the request.
asio::awaitable<std::expected<AnswerReceiver, McpError>> send_runtime_request(McpClient& client,
                                                                              const std::string& method,
                                                                              std::uint64_t id, Json params);

// Null params are left out of the line.
asio::awaitable<std::expected<void, McpError>> send_runtime_notification(McpClient& client, const std::string& method,
                                                                         Json params);

// A request with the next id, answered or given up after `timeout` (counted from after
// the write), when "notifications/cancelled" with reason "timeout" follows.
asio::awaitable<std::expected<Json, McpError>> runtime_request_with_timeout(McpClient& client,
                                                                            const std::string& method, Json params,
                                                                            std::chrono::nanoseconds timeout);

// Thread bodies started by spawn_runtime_client; each runs until its stream ends.
void read_runtime_stdout(UniqueFd out, std::shared_ptr<McpClientShared> shared, std::weak_ptr<McpClient> client);
void read_runtime_stderr(UniqueFd err, std::shared_ptr<McpClientShared> shared);

}  // namespace kiv
