#include "backend/response_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "app/coroutine_spawn.hpp"
#include "backend/backend_error.hpp"
#include "backend/event_stream.hpp"

namespace kiv {
namespace {

using Clock = HttpExchange::Clock;

std::string stream_error(std::string_view code, std::string_view message, bool retryable) {
  return backend_command_error(code, message, std::nullopt, retryable);
}

std::string stream_cancelled() {
  return stream_error("stream_cancelled", "Kiv-Server response stream was cancelled.", false);
}

Clock::time_point deadline_after(std::chrono::milliseconds span) {
  const auto now = Clock::now();
  return span >= Clock::time_point::max() - now ? Clock::time_point::max() : now + span;
}

using Done = asio::experimental::concurrent_channel<void(asio::error_code, BackendReply)>;

// What the calling task and the stream's thread share. The task's channel belongs to the
// task: the thread reaches it only while the task has it attached, so the thread never
// outlives the runtime holding a part of it.
struct StreamJob {
  HttpInterrupt interrupt;
  std::mutex mutex;
  Done* done = nullptr;

  void deliver(BackendReply result) {
    std::lock_guard lock(mutex);
    if (done) done->try_send(asio::error_code{}, std::move(result));
  }
};

// Attaches the task's channel to the job for as long as the task waits.
class AttachedChannel {
 public:
  AttachedChannel(StreamJob& job, Done& done) : job_(job) {
    std::lock_guard lock(job_.mutex);
    job_.done = &done;
  }
  ~AttachedChannel() {
    std::lock_guard lock(job_.mutex);
    job_.done = nullptr;
  }
  AttachedChannel(const AttachedChannel&) = delete;
  AttachedChannel& operator=(const AttachedChannel&) = delete;

 private:
  StreamJob& job_;
};

BackendReply read_stream(HttpExchange& reply, const ResponseEventIngest::EventSink& on_event,
                         const ResponseStreamLimits& limits) {
  ResponseEventIngest ingest(on_event, limits.ingest);
  while (true) {
    auto piece = reply.next_chunk(deadline_after(limits.idle), true);
    if (!piece) {
      switch (piece.error()) {
        case BodyFailure::interrupted:
          return std::unexpected(stream_cancelled());
        case BodyFailure::timeout:
          return std::unexpected(
              stream_error("stream_idle_timeout", "Kiv-Server response stream exceeded its idle deadline.", true));
        case BodyFailure::read_failed:
        case BodyFailure::too_large:
          break;
      }
      return std::unexpected(stream_error("stream_failed", "Kiv-Server response stream failed.", true));
    }
    if (!*piece) return ingest.finish();
    if (auto fed = ingest.feed(**piece); !fed) return std::unexpected(std::move(fed.error()));
  }
}

// The whole exchange; the connection is closed when this returns.
BackendReply run_exchange(const HttpClientSettings& settings, HttpRequest request, HttpInterrupt& interrupt,
                          const ResponseEventIngest::EventSink& on_event, const ResponseStreamLimits& limits) {
  auto reply = HttpExchange::send(settings, std::move(request), {deadline_after(limits.open), &interrupt});
  if (!reply) {
    switch (reply.error()) {
      case TransportFailure::interrupted:
        return std::unexpected(stream_cancelled());
      case TransportFailure::head_deadline:
        return std::unexpected(stream_error("stream_open_timeout",
                                            "Kiv-Server response stream did not open before its deadline.", true));
      default:
        return std::unexpected(backend_transport_error(reply.error()));
    }
  }
  auto& exchange = **reply;
  const auto status = exchange.status();
  const auto content_type = reply_content_type(exchange);
  if (status >= 200 && status <= 299 && require_event_stream(content_type)) {
    return read_stream(exchange, on_event, limits);
  }
  // A whole body is read to its end; a cancel meanwhile does not change the outcome.
  auto whole = read_body_with_deadline(exchange, limits.body);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (status < 200 || status > 299) return std::unexpected(backend_http_error(status, *whole));
  return decode_backend_body(*whole, content_type);
}

using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Wakes the exchange when the run is cancelled; ends when `stream_ended` is signalled.
asio::awaitable<void> interrupt_on_cancel(StreamCancelWait wait_for_cancel, std::shared_ptr<Signal> stream_ended,
                                          std::shared_ptr<StreamJob> job) {
  using namespace asio::experimental::awaitable_operators;
  auto cancel = wait_for_cancel();
  auto first = co_await (std::move(cancel) || stream_ended->async_receive(asio::use_awaitable));
  if (first.index() == 0) job->interrupt.trigger();
}

}  // namespace

asio::awaitable<BackendReply> post_backend_event_stream(BackendClient client, std::string path, Json body,
                                                        ResponseEventIngest::EventSink on_event,
                                                        StreamCancelWait wait_for_cancel,
                                                        ResponseStreamLimits limits) {
  if (auto failure = backend_login_failure(client)) co_return std::unexpected(std::move(*failure));
  auto request = prepare_backend_request(client, "POST", path);
  request.headers.emplace_back("Accept", "text/event-stream");
  attach_json_body(request, body);

  auto job = std::make_shared<StreamJob>();
  Done done(co_await asio::this_coro::executor, 1);
  const AttachedChannel attached(*job, done);
  std::thread([job, settings = client.http_client, request = std::move(request), on_event = std::move(on_event),
               limits]() mutable {
    job->deliver(run_exchange(settings, std::move(request), job->interrupt, on_event, limits));
  }).detach();

  // A cancel only wakes the exchange: the stream decides what it means where it stands, and
  // answers at once. The wait for the answer itself is never cancelled, so no answer is lost.
  const auto executor = co_await asio::this_coro::executor;
  auto stream_ended = std::make_shared<Signal>(executor, 1);
  asio::co_spawn(executor, interrupt_on_cancel(std::move(wait_for_cancel), stream_ended, job),
                 log_escaped_exception("the cancel watch of an event stream"));
  auto result = co_await done.async_receive(asio::use_awaitable);
  stream_ended->try_send(asio::error_code{}, true);
  co_return result;
}

}  // namespace kiv
