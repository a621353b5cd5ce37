#pragma once

// The core's mirror of every harness session: generations, the running turn, the open
// requests of the agent with their claims and deadlines, host controls and the two
// bounded event stores. One HarnessHost per process, behind the host lock of the harness
// state; every host operation runs entirely under that lock and never waits.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "harness/session_trace.hpp"

namespace kiv {

// A unit of work the agent asked for, answered by the host or the page.
struct HarnessRequest {
  std::string request_id;
  std::optional<std::string> tool_use_id;
  std::string tool_name;
  std::string phase = "execute";
  std::optional<std::string> target;
  bool native_commit = false;
  std::optional<std::string> job_id;
  std::optional<Json> progress;
  std::vector<std::string> attachment_ids;
  std::optional<Json> arguments;
  std::optional<std::uint64_t> plan_revision;
  std::string status = "pending";
  std::uint64_t deadline_at = 0;
  std::string cancellation_run_id;
  std::optional<std::string> billing_turn_id;
  std::optional<std::string> run_id;
  bool background = false;
  std::uint64_t claim_epoch = 0;
  std::optional<std::string> client_instance_id;
  std::optional<Json> question;
  std::optional<std::string> outcome;
  // Never serialized: the output recorded when the answer or result is written, and
  // whether the sidecar already reported the tool completed.
  std::optional<Json> result;
  bool completion_seen = false;
};

// A stored event and the length of its compact JSON text.
struct ReplayEntry {
  Json event;
  std::size_t size = 0;
};

// An event of the replay ring, kept as its compact JSON text (its length is its size):
// every event passes through the ring, which is read only when a page rebuilds its view.
struct ReplayText {
  std::string text;
  Json sequence;
};

struct HarnessHostSession {
  SessionTrace trace;
  std::string status;
  std::string tool_execution;
  std::deque<std::string> seen_control_ids;
  std::deque<std::string> request_order;
  std::deque<ReplayText> replay;
  std::optional<std::string> sdk_session_id;
  std::optional<std::string> last_run_id;
  Json config;
  Json sidecar_state;
  std::optional<Json> active_turn;
  // controlId → the whole stored "host.control" event.
  std::unordered_map<std::string, Json> controls;
  std::unordered_map<std::string, HarnessRequest> requests;
  std::uint64_t generation = 0;
  std::uint64_t last_sequence = 0;
  // The latest stored event per coalescing key, with its size kept so neither a
  // replacement nor an eviction serializes it again; latest_by_age orders the keys by the
  // stored event's sequence (then key) for eviction.
  std::map<std::string, ReplayEntry> latest_by_key;
  std::set<std::pair<std::uint64_t, std::string>> latest_by_age;
  std::uint64_t latest_by_key_bytes = 0;
  std::uint64_t replay_bytes = 0;
  bool truncated = false;
};

// Closed sessions kept for a page that reads one back after a reload (a reload closes every
// session the page had open); an older closed session is forgotten, so the host does not
// grow with every conversation opened in a long-running program.
inline constexpr std::size_t kClosedSessionsKept = 32;

struct HarnessHost {
  std::optional<std::filesystem::path> trace_dir;
  std::unordered_map<std::string, HarnessHostSession> sessions;
  // Ids of the sessions closed, oldest close first; an id may since have been started again.
  std::deque<std::string> closed_order;
  std::uint64_t generation_counter = 0;
  std::uint64_t sidecar_epoch = 0;
  // Wall clock of every deadline, in milliseconds since the Unix epoch; tests set it.
  std::function<std::uint64_t()> clock = unix_millis_now;
};

// "cancelled" or "done".
bool is_settled_status(std::string_view status);

// Sets status and outcome unless the request is already settled.
void set_request_outcome(HarnessRequest& request, std::string_view status, std::string_view outcome);

// The request's 21 members, absent optionals as null.
Json serialize_harness_request(const HarnessRequest& request);

// A copy of the session's start configuration; nothing for an unknown session.
std::optional<Json> session_config_value(const HarnessHost& host, std::string_view session_id);

// True when the session exists and its tools run on the host ("host", exactly).
bool uses_host_tool_execution(const HarnessHost& host, std::string_view session_id);

// Member reads of commands and events: a missing member or one of another kind reads as
// the empty text.
std::string text_member_or_empty(const Json& object, std::string_view key);
std::optional<std::string> optional_text_member(const Json& object, std::string_view key);
Json optional_text_json(const std::optional<std::string>& text);
bool event_type_is(const Json& event, std::string_view type);

HarnessHostSession* find_session(HarnessHost& host, std::string_view session_id);
HarnessRequest* find_request(HarnessHostSession& session, std::string_view request_id);

}  // namespace kiv
