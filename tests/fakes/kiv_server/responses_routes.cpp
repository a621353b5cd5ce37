/*
 * Queues scripted replies under a mutex and hands them out one for each POST to kResponsesPath, in
 * the order the test added them. The stream, hold and refuse calls append to the deque, and the
 * function made by routes() takes from its front through next(), so replies can be added while
 * requests are being answered. That function keeps a plain pointer to the script, which must
 * therefore outlive it.
 */
#include "fakes/kiv_server/responses_routes.hpp"

namespace kiv::testing {

std::string ResponsesScript::event_stream(const std::vector<nlohmann::json>& events) {
  std::string body;
  for (const auto& event : events) body += "data: " + event.dump() + "\n\n";
  return body;
}

namespace {

ScriptedReply stream_reply(const std::vector<nlohmann::json>& events, bool hold) {
  ScriptedReply reply{.content_type = "text/event-stream"};
  for (const auto& event : events) reply.chunks.push_back(ResponsesScript::event_stream({event}));
  // Without events the reply would have no chunk at all. A line that starts with a colon is a
  // comment in the event stream format, so the client gets bytes but no event.
  if (reply.chunks.empty()) reply.chunks.push_back(": open\n\n");
  reply.stall_body = hold;
  return reply;
}

}  // namespace

void ResponsesScript::stream(std::vector<nlohmann::json> events) {
  std::lock_guard lock(mutex_);
  replies_.push_back(stream_reply(events, false));
}

void ResponsesScript::stream_and_hold(std::vector<nlohmann::json> events) {
  std::lock_guard lock(mutex_);
  replies_.push_back(stream_reply(events, true));
}

void ResponsesScript::refuse(int status, std::string body) {
  std::lock_guard lock(mutex_);
  replies_.push_back(ScriptedReply{.status = status, .body = std::move(body)});
}

ScriptedReply ResponsesScript::next() {
  std::lock_guard lock(mutex_);
  if (replies_.empty()) return ScriptedReply{.status = 500, .body = R"({"error":{"code":"fake_no_response"}})"};
  ScriptedReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

ReplyScript ResponsesScript::routes(ReplyScript others) {
  return [this, others = std::move(others)](const RecordedRequest& request) {
    if (request.method == "POST" && request.path == kResponsesPath) return next();
    if (others) return others(request);
    return ScriptedReply{.body = "{}"};
  };
}

std::vector<nlohmann::json> responses_requests(const std::vector<RecordedRequest>& requests) {
  std::vector<nlohmann::json> bodies;
  for (const auto& request : requests) {
    if (request.method == "POST" && request.path == kResponsesPath) {
      // With exceptions off, a body that is not JSON becomes a discarded value, so the result
      // still has one entry per model call.
      bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
  }
  return bodies;
}

}  // namespace kiv::testing
