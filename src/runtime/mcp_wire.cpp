/*
 * Turns messages into lines and lines back into routed messages. A request registers an answer
 * channel under its id in the shared pending map and then goes out through the one writer. The
 * stdout loop later reads the reply, takes that channel out of the map and sends the answer to the
 * waiting coroutine. Requests made by the runtime itself are answered from the same loop, through
 * the same writer. The end of stdout, a failed read of it or a failed write closes the client with
 * a reason. Stderr is echoed and, shortened, kept in a bounded tail.
 */
#include "runtime/mcp_wire.hpp"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "app/coroutine_spawn.hpp"
#include "base/bounded_json.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"

namespace kiv {

namespace {

constexpr std::size_t kReadChunk = 8 * 1024;

// One line to the desktop's own stderr, written with one call so records never mix.
void write_stderr_line(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> close_reason(McpClientShared& shared) {
  std::lock_guard lock(shared.last_error_mutex);
  return shared.last_error;
}

// A reply's id when it is an integer in the signed 64-bit range.
std::optional<std::int64_t> integer_id(const Json& id) {
  // The JSON type keeps signed and unsigned integers apart, and is_number_integer is true for
  // both. So -3 passes here, 7 held as unsigned passes the range check below, and
  // 9223372036854775808 (2^63) gives none, as does 1.5.
  if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<std::int64_t>();
  if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(id.get<std::uint64_t>());
  }
  return std::nullopt;
}

McpAnswer answer_of_reply(const Json& reply) {
  const auto error = reply.find("error");
  if (error != reply.end()) {
    // These defaults stand for each part that is missing or has the wrong type: an error of
    // {"code": "x", "message": "busy"} becomes code -32603 with the message "busy".
    McpRpcError rpc{-32603, "unknown error", std::nullopt};
    if (error->is_object()) {
      if (const auto code = error->find("code"); code != error->end() && integer_id(*code)) rpc.code = *integer_id(*code);
      if (const auto message = error->find("message"); message != error->end() && message->is_string()) {
        rpc.message = message->get<std::string>();
      }
      if (const auto data = error->find("data"); data != error->end()) rpc.data = *data;
    }
    return McpError{std::move(rpc)};
  }
  const auto result = reply.find("result");
  return result == reply.end() ? Json(nullptr) : *result;
}

void route_reply(McpClientShared& shared, std::int64_t id, const Json& reply) {
  // The map's keys are unsigned, so without this check an id of -1 would be looked up as 2^64 - 1.
  if (id < 0) return;
  std::optional<AnswerSender> sender;
  {
    std::lock_guard lock(shared.pending_mutex);
    const auto found = shared.pending.find(static_cast<std::uint64_t>(id));
    // No entry means that nobody waits any more, for instance because the request timed out and
    // was removed; the late reply is ignored.
    if (found == shared.pending.end()) return;
    // The sender leaves the map under the lock, so a second reply with the same id finds nothing.
    // The send itself comes after the lock is released, which keeps the mutex out of the channel's
    // work.
    sender.emplace(std::move(found->second));
    shared.pending.erase(found);
  }
  sender->send(answer_of_reply(reply));
}

Json reply_to_runtime_request(const std::string& method, const Json& id) {
  if (method == "ping") return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", Json::object()}};
  return Json{{"error", {{"code", -32601}, {"message", "Kiv Desktop does not handle " + method}}},
              {"id", id},
              {"jsonrpc", "2.0"}};
}

void handle_stdout_line(std::string_view line, McpClientShared& shared, const std::weak_ptr<McpClient>& weak) {
  auto parsed = parse_bounded_json(line);
  if (!parsed) {
    write_stderr_line(Json{{"bytes", line.size()},
                           {"error", parsed.error()},
                           {"event", "runtime.stdout.non_json"},
                           {"source", "kiv-desktop"}}
                          .dump());
    return;
  }
  Json message = std::move(*parsed);
  if (!message.is_object()) return;
  const auto method = message.find("method");
  const bool has_method = method != message.end() && method->is_string();
  const auto id = message.find("id");
  // Method and id together decide the kind of message: an id without a method is a reply, both are
  // a request of the runtime, and a method without an id is a notification. A null id counts as no
  // id, a method that is not a string as no method.
  const bool has_id = id != message.end() && !id->is_null();
  if (!has_method) {
    if (has_id) {
      if (const auto integer = integer_id(*id)) route_reply(shared, *integer, message);
    }
    return;
  }
  const auto name = method->get<std::string>();
  if (has_id) {
    // The strong reference keeps the client alive during the write. The writing coroutine refers
    // to the client and to the local reply, and both last long enough because this thread blocks
    // until it is done.
    const auto client = weak.lock();
    if (!client) return;
    // The id goes back exactly as it came, so a string id works here although replies to our own
    // requests need an integer one.
    auto reply = reply_to_runtime_request(name, *id);
    // Waits for the reply to be written before reading on; a failure has closed the client.
    spawn_coroutine(client->executor, write_runtime_request_line(*client, reply), asio::use_future).get();
    return;
  }
  if (name == "notifications/message") {
    const auto params = message.find("params");
    write_stderr_line(Json{{"event", "notification"},
                           {"params", params == message.end() ? Json(nullptr) : *params},
                           {"source", "kiv-runtime"}}
                          .dump());
  }
}

}  // namespace

std::expected<std::optional<std::string>, std::string> RuntimeLineReader::next() {
  std::size_t scanned = 0;
  for (;;) {
    const auto end = buffered_.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end + 1);
      buffered_.erase(0, end + 1);
      return line;
    }
    // The next search starts after the bytes already searched: once a first chunk of 8192 bytes
    // holds no line feed, the search goes on at 8192. Otherwise a long line would be scanned again
    // from its start after each read.
    scanned = buffered_.size();
    // The search above runs first, so a line whose feed is exactly the last permitted byte still
    // passes. Below this check at least one byte of room is left, which matters because a read of
    // zero bytes would return 0 and look like the end of the stream.
    if (buffered_.size() >= kRuntimeMaxLineBytes) return std::unexpected(std::string(kRuntimeOversizedMessage));
    if (at_end_) {
      if (buffered_.empty()) return std::optional<std::string>{};
      return std::optional<std::string>(std::exchange(buffered_, {}));
    }
    char chunk[kReadChunk];
    const std::size_t room = kRuntimeMaxLineBytes - buffered_.size();
    const ssize_t got = ::read(fd_.get(), chunk, std::min(room, sizeof chunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) {
      // Goes round once more instead of returning, so that bytes left without a line feed are
      // delivered as the last line. The call after that finds the buffer empty and returns none.
      at_end_ = true;
      continue;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

asio::awaitable<std::expected<void, McpError>> write_runtime_request_line(McpClient& client, const Json& message) {
  std::string line;
  line.reserve(128);
  try {
    // Encoding comes before the lock, so a message that cannot be encoded returns its error
    // without touching the input or closing the client.
    line = message.dump();
  } catch (const Json::exception& error) {
    co_return std::unexpected(McpError::text(std::string("failed to encode MCP message: ") + error.what()));
  }
  line.push_back('\n');
  co_await client.stdin_lock.lock();
  // The input may have been closed while this call waited for the lock, so it is tested only now
  // that the lock is held.
  if (!client.stdin_writer.valid()) {
    client.stdin_lock.unlock();
    co_return std::unexpected(McpError::text(std::string(kRuntimeStdinClosed)));
  }
  asio::posix::stream_descriptor stream(client.executor, client.stdin_writer.get());
  struct GiveBack {
    asio::posix::stream_descriptor& stream;
    // The descriptor belongs to client.stdin_writer. Without the release, the stream's destructor
    // would close it, and the next write would use a closed descriptor.
    ~GiveBack() { stream.release(); }
  } give_back{stream};
  auto writing = asio::async_write(stream, asio::buffer(line), asio::experimental::as_tuple(asio::use_awaitable));
  auto [error, written] = co_await std::move(writing);
  if (error) {
    // Part of the line may already be in the pipe, so another message could not follow it cleanly.
    // The failure therefore ends the whole client and not just this request.
    const std::string text = "failed to write to Kiv Runtime: " + os_error_text(error);
    close_runtime_client(*client.shared, text);
    client.stdin_lock.unlock();
    co_return std::unexpected(McpError::text(text));
  }
  client.stdin_lock.unlock();
  co_return std::expected<void, McpError>{};
}

asio::awaitable<std::expected<AnswerReceiver, McpError>> send_runtime_request(McpClient& client,
                                                                              const std::string& method,
                                                                              std::uint64_t id, Json params) {
  if (client.shared->closed.load()) {
    co_return std::unexpected(McpError::text(close_reason(*client.shared).value_or(std::string(kRuntimeNotRunning))));
  }
  auto [sender, receiver] = new_answer_channel(client.executor);
  {
    // Declared before the lock guard and so destroyed after it: the replaced sender is released
    // once the mutex is free. The release closes its channel, and the earlier request under this
    // id ends as dropped.
    std::optional<AnswerSender> replaced;
    std::lock_guard lock(client.shared->pending_mutex);
    // The entry must exist before the line is written, since the reply can arrive before the write
    // returns. When the id is taken, try_emplace leaves the sender unmoved, so it can still be
    // assigned below.
    const auto [slot, inserted] = client.shared->pending.try_emplace(id, std::move(sender));
    if (!inserted) {
      replaced.emplace(std::move(slot->second));
      slot->second = std::move(sender);
    }
  }
  const Json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  auto writing = write_runtime_request_line(client, request);
  if (auto written = co_await std::move(writing); !written) {
    // No reply can be expected for a line that failed to go out, so the entry must not stay
    // behind.
    remove_pending_runtime_request(client, id);
    co_return std::unexpected(std::move(written.error()));
  }
  co_return std::move(receiver);
}

asio::awaitable<std::expected<void, McpError>> send_runtime_notification(McpClient& client, const std::string& method,
                                                                         Json params) {
  Json notification{{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) notification["params"] = std::move(params);
  co_return co_await write_runtime_request_line(client, notification);
}

asio::awaitable<std::expected<Json, McpError>> runtime_request_with_timeout(McpClient& client,
                                                                            const std::string& method, Json params,
                                                                            std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const std::uint64_t id = client.next_id.fetch_add(1);
  auto sending = send_runtime_request(client, method, id, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto& receiver = *sent;
  std::optional<std::optional<McpAnswer>> answer;
  asio::steady_timer timer(client.executor);
  timer.expires_after(timeout);
  auto answer_wait = receiver.receive();
  auto deadline_wait = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto race = std::move(answer_wait) || std::move(deadline_wait);
  // The side that finishes first cancels the other; index 0 is the answer, index 1 the deadline.
  auto raced = co_await std::move(race);
  if (raced.index() == 0) {
    answer.emplace(std::move(std::get<0>(raced)));
  } else {
    // An answer may have arrived just as the timer fired, and it is still taken. An outer none
    // means nothing came, an inner none that the sender was released without an answer.
    answer = receiver.try_receive();
  }
  if (!answer) {
    // Removed before the notice is written, so a reply arriving meanwhile finds no entry. The
    // result of the notice is ignored, as the caller gets the timeout error either way.
    remove_pending_runtime_request(client, id);
    Json cancelled{{"reason", "timeout"}, {"requestId", id}};
    const std::string cancelled_method = "notifications/cancelled";
    auto notice = send_runtime_notification(client, cancelled_method, std::move(cancelled));
    co_await std::move(notice);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    co_return std::unexpected(
        McpError::text("Kiv Runtime did not answer " + method + " within " + std::to_string(ms) + " ms."));
  }
  if (!*answer) co_return std::unexpected(McpError::text(std::string(kRuntimeDroppedRequest)));
  if (auto* error = std::get_if<McpError>(&**answer)) co_return std::unexpected(std::move(*error));
  co_return std::get<Json>(std::move(**answer));
}

void read_runtime_stdout(UniqueFd out, std::shared_ptr<McpClientShared> shared, std::weak_ptr<McpClient> client) {
  RuntimeLineReader reader(std::move(out));
  for (;;) {
    auto line = reader.next();
    if (!line) {
      close_runtime_client(*shared, "Kiv Runtime stdout failed: " + line.error());
      return;
    }
    if (!*line) {
      // Without stdout no reply can arrive, so closing here gives the pending requests a reason
      // instead of leaving them to their timeouts.
      close_runtime_client(*shared, std::string(kRuntimeClosedStdout));
      return;
    }
    const auto trimmed = trim_ascii(**line);
    if (trimmed.empty()) continue;
    handle_stdout_line(trimmed, *shared, client);
  }
}

void read_runtime_stderr(UniqueFd err, std::shared_ptr<McpClientShared> shared) {
  RuntimeLineReader reader(std::move(err));
  for (;;) {
    auto line = reader.next();
    if (!line || !*line) return;
    const std::string text = decode_utf8_lossy(trim_ascii(**line));
    if (text.empty()) continue;
    write_stderr_line("[kiv-runtime] " + text);
    std::string kept = text;
    if (scalar_count(kept) > kRuntimeStderrLineChars) {
      std::size_t at = 0;
      // The limit counts characters, not bytes, so the cut is found by stepping over whole
      // characters. A line of 2500 two-byte characters is cut at byte 4000. The echo above has
      // already shown it in full.
      for (std::size_t chars = 0; chars < kRuntimeStderrLineChars; ++chars) at += decode_utf8_char(std::string_view(kept).substr(at)).length;
      kept.resize(at);
    }
    std::lock_guard lock(shared->stderr_mutex);
    if (shared->stderr_tail.size() >= kRuntimeStderrTailLines) shared->stderr_tail.pop_front();
    shared->stderr_tail.push_back(std::move(kept));
  }
}

}  // namespace kiv
