/*
 * Reads the sidecar's standard output line by line, admits well-formed events into the host state
 * and routes them to the pages, to a host request or to an acknowledgement. The stdout thread owns
 * the pipe and loops until end of stream or a read error, then runs the exit handling.
 * Acknowledgements go through OrderedCommandSender, a queue with its own thread, and host requests
 * are spawned as coroutines, so neither holds up reading. The supervisor is held weakly by the
 * reader and sender and locked per use. Its mutexes are taken for short scopes, and pages are
 * notified outside the host lock.
 */
#include "harness/event_reader.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "app/coroutine_spawn.hpp"
#include "base/bounded_json.hpp"
#include "base/json_members.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "harness/command_writer.hpp"
#include "harness/harness_id.hpp"
#include "harness/host_ingest.hpp"
#include "harness/host_replies.hpp"
#include "harness/host_request_reply.hpp"
#include "harness/log_redaction.hpp"
#include "harness/sidecar_process.hpp"
#include "platform/io_error_kind.hpp"

namespace kiv {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kInvalidEntryCharacters = 200;
constexpr std::string_view kInvalidEventPrefix = "stdout: invalid event: ";

// Checks the shape that the later steps rely on: a valid session id, a non-empty type and an
// object payload. Other fields, such as runId, generation and sequence, may be absent and are read
// later with null as the fallback.
bool is_event(const Json& value) {
  if (!value.is_object()) return false;
  const std::string* session_id = json_text_member(value, "sessionId");
  const std::string* type = json_text_member(value, "type");
  const Json* payload = json_member(value, "payload");
  return session_id && is_valid_harness_id(*session_id) && type && !type->empty() && payload && payload->is_object();
}

void log_invalid_line(HarnessDiagnosticLog& log, std::string_view bytes) {
  std::lock_guard lock(log.mutex);
  std::string text = decode_utf8_lossy(bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Redaction runs before the cut. Cutting first could leave the front part of a known secret at
  // the end of the entry, where it would no longer match literally.
  std::string entry = redact_log_secrets(std::string(kInvalidEventPrefix) + text, log.known_secrets);
  // The first 200 characters, the prefix included.
  std::size_t end = 0;
  // Counts characters but advances by their byte lengths, so the cut falls between characters. The
  // prefix takes 23 of the 200, leaving 177 for the line when redaction changes nothing.
  for (std::size_t count = 0; end < entry.size() && count < kInvalidEntryCharacters; ++count) {
    end += decode_utf8_char(std::string_view(entry).substr(end)).length;
  }
  entry.resize(end);
  write_harness_log_entry(log, entry);
}

// Decides which events the host must answer itself. An unknown target or kind is not a request and
// goes to the pages as an ordinary event.
bool is_host_request(const std::string& type, const Json& payload) {
  if (type == "tool.invoke") {
    const std::string target = text_member_or_empty(payload, "target");
    return target == "core" || target == "server" || target == "runtime";
  }
  if (type == "host.control") {
    const std::string kind = text_member_or_empty(payload, "kind");
    return kind == "tool.call" || kind == "billing.register";
  }
  return false;
}

// Writes the start-timing line of a timed session start, once per entry.
void write_start_timing(SidecarSupervisor& supervisor, const Json& event, const std::string& type) {
  std::lock_guard lock(supervisor.start_timings_mutex);
  const auto found = supervisor.start_timings.find(text_member_or_empty(event, "sessionId"));
  if (found == supervisor.start_timings.end()) return;
  const StartTiming timing = found->second;
  // Erasing the entry under the same lock is what makes the line appear once: a later ready or
  // error event of the session finds nothing.
  supervisor.start_timings.erase(found);
  const auto elapsed = std::chrono::steady_clock::now() - timing.started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and the remainder are converted separately. With a nanosecond clock, 2.345678 s
  // gives 2 * 1000 + 345 = 2345 ms, the rest being dropped.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                           static_cast<std::uint64_t>((elapsed - seconds).count() / 1'000'000);
  std::uint64_t since_send = ms;
  // This figure uses wall-clock time because the start was recorded as a Unix timestamp. If the
  // clock was set back, the subtraction would wrap around in unsigned arithmetic, so it is held at
  // 0. Without a timestamp the elapsed time stands in.
  if (timing.perf_started_at_ms) {
    const std::uint64_t now = unix_millis_now();
    since_send = now > *timing.perf_started_at_ms ? now - *timing.perf_started_at_ms : 0;
  }
  const std::string line = "KIV_PERF_TURN {\"ms\":" + std::to_string(ms) + ",\"phase\":\"" +
                           (type == "session.ready" ? "host.ready" : "host.start-error") +
                           "\",\"sinceSendMs\":" + std::to_string(since_send) + "}";
  std::cerr << line << std::endl;
  log_harness_entry(*supervisor.log, line);
}

void drop_finished_live_run(SidecarSupervisor& supervisor, const Json& event) {
  std::lock_guard lock(supervisor.live_runs_mutex);
  const auto found = supervisor.live_runs.find(text_member_or_empty(event, "sessionId"));
  if (found == supervisor.live_runs.end()) return;
  // An event with no runId ends whichever run is listed for the session. One that names a
  // different run leaves the entry alone, so a late completion of an earlier run cannot remove its
  // successor.
  if (!event.contains("runId") || is_run_id_of_event(event, found->second)) supervisor.live_runs.erase(found);
}

void emit(const SidecarReaderContext& context, Json event, std::optional<std::string> text = std::nullopt) {
  if (context.sink) context.sink(HarnessPageEvent{std::move(event), std::move(text)});
}

// Copies the spawner, executor and session config under their own locks and then works without
// them, so neither the page callback nor the spawned coroutine runs under a supervisor lock. The
// page gets an activity event in place of the request itself, and gets it even when no executor is
// set.
void start_host_request(const std::shared_ptr<SidecarSupervisor>& supervisor, const SidecarReaderContext& context,
                        Json event, const std::string& session_id) {
  std::shared_ptr<const HostRequestSpawner> spawner;
  std::optional<asio::any_io_executor> executor;
  {
    std::lock_guard lock(supervisor->spawner_mutex);
    spawner = supervisor->host_request_spawner;
    executor = supervisor->task_executor;
  }
  Json config;
  {
    std::lock_guard lock(supervisor->host_mutex);
    config = session_config_value(supervisor->host, session_id).value_or(Json());
  }
  emit(context, build_host_activity_event(event));
  if (!executor) return;
  spawn_coroutine(*executor, reply_to_host_request(std::move(event), std::move(config), std::move(spawner), supervisor),
                  log_escaped_exception("replying to a host request"));
}

// Steps 7 to 11 for one well-formed event.
void handle_event(const std::shared_ptr<SidecarSupervisor>& supervisor, const SidecarReaderContext& context,
                  OrderedCommandSender& acks, Json event) {
  std::optional<Json> admitted;
  std::optional<std::string> admitted_text;
  {
    // Admission updates the host state, so it needs the host lock. An empty result means the event
    // goes no further: no timing, page event or acknowledgement follows.
    std::lock_guard lock(supervisor->host_mutex);
    admitted = ingest_sidecar_event(supervisor->host, std::move(event), context.epoch, &admitted_text);
  }
  if (!admitted) return;
  Json& w = *admitted;
  const std::string type = text_member_or_empty(w, "type");
  const std::string session_id = text_member_or_empty(w, "sessionId");
  // These two bookkeeping steps come before the host-execution split so that they apply to both
  // kinds of session.
  if (type == "session.ready" || type == "error") write_start_timing(*supervisor, w, type);
  if (type == "error" || type == "turn.completed") drop_finished_live_run(*supervisor, w);
  bool host_executes = false;
  {
    std::lock_guard lock(supervisor->host_mutex);
    host_executes = uses_host_tool_execution(supervisor->host, session_id);
  }
  // Sessions without host tool execution pass their events straight to the pages, along with the
  // admitted text when there is one. The routing below is for sessions whose tools the host runs.
  if (!host_executes) return emit(context, std::move(w), std::move(admitted_text));
  // Copied out because the event may be moved into a host request or a page event below.
  const Json payload = w.value("payload", Json::object());
  if (type == "host.control.cancel") {
    {
      std::lock_guard lock(supervisor->host_mutex);
      // Looking up the run by its control id and cancelling it happen under one hold of the host
      // lock. An unknown control id cancels nothing, yet the page still gets its activity event.
      if (auto run = take_control_cancellation_run(supervisor->host, session_id, text_member_or_empty(payload, "controlId"))) {
        supervisor->runs->cancel_run(*run);
      }
    }
    emit(context, build_host_activity_event(w));
  } else if (type == "session.state") {
    // Queued instead of written here: a write to the sidecar can block, and a blocked reader would
    // stop draining the output the sidecar may be waiting to write.
    acks.push(Json{{"generation", json_member_or_null(w, "generation")},
                   {"revision", json_member_or_null(payload, "revision")},
                   {"sessionId", session_id},
                   {"type", "session.state.ack"}});
    emit(context, build_host_activity_event(w));
  } else if (is_host_request(type, payload)) {
    start_host_request(supervisor, context, std::move(w), session_id);
  } else {
    emit(context, std::move(w));
  }
}

}  // namespace

// Discards commands that have not started and wakes the thread. The join then waits for a send
// already in progress, so whatever could block that send has to be ended before destruction.
OrderedCommandSender::~OrderedCommandSender() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OrderedCommandSender::push(Json command) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
    // The thread starts with the first command, so a sidecar that never needs an acknowledgement
    // costs none. The check is made under the mutex, which keeps two pushes from both starting
    // one.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  ready_.notify_all();
}

void OrderedCommandSender::run() {
  for (;;) {
    Json command;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      // Closing wins over pending work. The command is taken under the lock but sent after
      // releasing it, so push does not wait on a slow pipe, and the single thread keeps the sends
      // in queue order.
      if (closed_) return;
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    // A command whose supervisor is already gone is dropped, and a failed send is ignored.
    if (const auto supervisor = supervisor_.lock()) (void)send_harness_command(*supervisor, std::move(command));
  }
}

bool is_run_id_of_event(const Json& event, std::string_view run_id) {
  const std::string* own = json_text_member(event, "runId");
  return own && *own == run_id;
}

Json build_host_activity_event(const Json& event) {
  return Json{{"generation", json_member_or_null(event, "generation")},
              {"payload", {{"phase", "host"}}},
              {"runId", json_member_or_null(event, "runId")},
              {"sequence", json_member_or_null(event, "sequence")},
              {"sessionId", json_member_or_null(event, "sessionId")},
              {"type", "activity"}};
}

void read_sidecar_stdout(PipeLineReader& output, HarnessDiagnosticLog& log, const SidecarReaderContext& context,
                         OrderedCommandSender& acks) {
  std::string line;
  for (;;) {
    // Asking for one byte more than the limit is how an oversized line is told from one that just
    // fits: a result of limit + 1 bytes is too long, while exactly the limit is accepted.
    if (auto read = output.read_line(line, kHarnessLineLimit + 1); !read) {
      log_harness_entry(log, "stdout read failed: " + std::string(io_error_kind_name(read.error())));
      return;
    }
    if (line.empty()) return;
    if (line.size() > kHarnessLineLimit) {
      log_harness_entry(log, "stdout: oversized line omitted");
      // If the piece read does not end in a newline, the rest of the line is still in the pipe and
      // must be skipped, or it would be parsed as a line of its own. A failed skip ends the
      // reading.
      if (line.back() != '\n' && !output.skip_line()) return;
      continue;
    }
    Json event = parse_bounded_json_or_discarded(line);
    if (event.is_discarded() || !is_event(event)) {
      log_invalid_line(log, line);
      continue;
    }
    const auto supervisor = context.supervisor.lock();
    // With the supervisor gone or this process no longer marked alive, events are ignored but
    // reading goes on to the end of the stream, so the pipe keeps being drained.
    if (!supervisor || !*context.alive) continue;
    handle_event(supervisor, context, acks, std::move(event));
  }
}

void run_sidecar_stdout_thread(UniqueFd pipe, std::shared_ptr<HarnessDiagnosticLog> log, SidecarReaderContext context,
                               std::shared_ptr<SidecarChild> child) {
  // The acknowledgement sender outlives the exit handling, whose kill ends a write it
  // may be blocked in.
  OrderedCommandSender acks(context.supervisor);
  PipeLineReader output(std::move(pipe), kReadBuffer);
  read_sidecar_stdout(output, *log, context, acks);
  // Reached however the loop ended, whether by end of stream or a read error. The exit handling
  // expects the process lock, and is left out when the supervisor no longer exists.
  if (const auto supervisor = context.supervisor.lock()) {
    std::lock_guard lock(supervisor->process_mutex);
    handle_sidecar_exit(*supervisor, child, context.alive, context.sink);
  }
}

HarnessEventSink emit_harness_event(AppHandle app) {
  // The sink owns its own app handle, so it can outlive the caller. Ready-made text is emitted as
  // it stands, and other events are emitted from their JSON value.
  return [app = std::move(app)](HarnessPageEvent out) {
    if (out.text) {
      (void)app.emit_app_event_text(kHarnessEventName, *out.text);
    } else {
      (void)app.emit_app_event(kHarnessEventName, out.event);
    }
  };
}

HostRequestSpawner make_host_request_future(AppHandle app) {
  return [app = std::move(app)](Json event, Json config) {
    return execute_host_request(app, std::move(event), std::move(config));
  };
}

}  // namespace kiv
