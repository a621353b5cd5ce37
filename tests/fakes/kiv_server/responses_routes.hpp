#pragma once

// Kiv-Server's streamed model responses as the harness script meets them: each POST to
// /api/responses takes the next scripted reply (an event stream, a held stream, or a
// refusal); every other request goes to the test's other routes.
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

inline constexpr const char* kResponsesPath = "/api/responses";

class ResponsesScript {
 public:
  // A reply streaming one event block per event, then ending.
  void stream(std::vector<nlohmann::json> events);
  // The same, but the stream stays open after the events until the client closes it.
  void stream_and_hold(std::vector<nlohmann::json> events);
  // A reply with that status and body.
  void refuse(int status, std::string body);

  // The replies: /api/responses from the queue (500 with "fake_no_response" once it is
  // empty), anything else from `others` (200 {} when there are none).
  ReplyScript routes(ReplyScript others = {});

  // The text/event-stream body of the events, one "data:" block each.
  static std::string event_stream(const std::vector<nlohmann::json>& events);

 private:
  ScriptedReply next();

  std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
};

// The bodies of the model calls among the recorded requests, oldest first.
std::vector<nlohmann::json> responses_requests(const std::vector<RecordedRequest>& requests);

}  // namespace kiv::testing
