/*
 * Turns a JSON script into a function that answers recorded requests. Each entry is parsed once
 * into a Route; the returned function tries the routes in order, counts the answers of each and
 * falls back to 404. The counters sit behind a shared pointer, so copies of the function count
 * together, and one lock covers both the check of a count and its increase. The image job and
 * attachment scripts wrap that function and get the same JSON. In the other direction,
 * recorded_request_json turns a received request into JSON for the driver.
 */
#include "fakes/kiv_server/scripted_routes.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/kiv_server/attachment_script.hpp"
#include "fakes/kiv_server/image_job_routes.hpp"

namespace kiv::testing {
namespace {

using nlohmann::json;

// An unset optional or an empty body_includes sets no condition, so a Route with none of them
// matches every request.
struct Route {
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<std::string> path_prefix;
  std::optional<int> times;  // answers only this many matching requests
  std::vector<std::string> body_includes;  // lower-case; each must be in the body
  bool numbered = false;                   // "{{n}}" in the reply becomes its number
  ScriptedReply reply;
};

std::string lower_ascii(std::string text) {
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A JSON string is sent as its bare text, since dump() would put quotes around it. Other values,
// such as {"a":1}, go out as JSON text.
std::string body_text(const json& body) { return body.is_string() ? body.get<std::string>() : body.dump(); }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("bodyFile cannot be read: " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body cut into pieces of `size` bytes, sent one by one with their total declared.
void send_in_pieces(ScriptedReply& reply, std::size_t size) {
  // A step of 0 would keep the loop below at the same place forever.
  if (size == 0) throw std::invalid_argument("chunkBytes must be above 0");
  // substr stops at the end of the body, so the last piece may be shorter: 10 bytes at size 4 give
  // 4, 4 and 2. The pieces go after chunks the script already listed.
  for (std::size_t at = 0; at < reply.body.size(); at += size) reply.chunks.push_back(reply.body.substr(at, size));
  reply.body.clear();
  reply.declare_length = true;
}

// A missing key keeps its default, while a value that json cannot convert throws a json exception,
// which reply_script_from_json turns into std::invalid_argument.
Route route_from_json(const json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a route must be an object");
  Route route;
  if (entry.contains("method")) route.method = entry.at("method").get<std::string>();
  if (entry.contains("path")) route.path = entry.at("path").get<std::string>();
  if (entry.contains("pathPrefix")) route.path_prefix = entry.at("pathPrefix").get<std::string>();
  if (entry.contains("times")) route.times = entry.at("times").get<int>();
  if (entry.contains("bodyIncludes")) {
    const json& texts = entry.at("bodyIncludes");
    // A single text is treated as a list of one. The texts are lowered once here, so matches() has
    // only the request's body left to lower.
    for (const auto& text : texts.is_array() ? texts : json::array({texts})) {
      route.body_includes.push_back(lower_ascii(text.get<std::string>()));
    }
  }
  route.numbered = entry.value("numbered", false);
  auto& reply = route.reply;
  reply.status = entry.value("status", 200);
  if (entry.contains("body")) reply.body = body_text(entry.at("body"));
  reply.content_type = entry.value("contentType", std::string("application/json"));
  reply.delay = std::chrono::milliseconds(entry.value("delayMs", 0));
  reply.chunks = entry.value("chunks", std::vector<std::string>{});
  reply.chunk_gap = std::chrono::milliseconds(entry.value("chunkGapMs", 0));
  reply.stall_body = entry.value("hold", false);
  reply.never_answer = entry.value("neverAnswer", false);
  // The file is read after "body", so it wins when both are given, and before "chunkBytes", which
  // cuts whatever body is set by then.
  if (entry.contains("bodyFile")) reply.body = file_bytes(entry.at("bodyFile").get<std::string>());
  if (entry.contains("chunkBytes")) send_in_pieces(reply, entry.at("chunkBytes").get<std::size_t>());
  return route;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself holds the pattern is
  // not replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// The route's answer; a numbered one carries how many times the route has answered so far.
ScriptedReply reply_of(const Route& route, int count) {
  // The reply is a copy, so the stored route keeps its "{{n}}" for the next answer.
  ScriptedReply reply = route.reply;
  if (!route.numbered) return reply;
  const std::string number = std::to_string(count);
  replace_all(reply.body, "{{n}}", number);
  // Each chunk is searched on its own, so a "{{n}}" that chunkBytes has split over two pieces
  // stays as it is.
  for (auto& chunk : reply.chunks) replace_all(chunk, "{{n}}", number);
  return reply;
}

// Without a '?' find gives npos, and substr then returns the whole target.
std::string path_without_query(const std::string& target) { return target.substr(0, target.find('?')); }

// All conditions that are set must hold. The body comes last because lowering it costs a copy,
// which routes without texts avoid.
bool matches(const Route& route, const RecordedRequest& request) {
  if (route.method && *route.method != request.method) return false;
  const auto path = path_without_query(request.path);
  if (route.path && *route.path != path) return false;
  if (route.path_prefix && !path.starts_with(*route.path_prefix)) return false;
  if (route.body_includes.empty()) return true;
  const std::string body = lower_ascii(request.body);
  return std::ranges::all_of(route.body_includes, [&body](const std::string& text) { return body.contains(text); });
}

}  // namespace

ReplyScript reply_script_from_json(const json& script) {
  std::vector<Route> routes;
  try {
    // A script of only "imageJobs" or "attachments" may leave the routes out.
    const json no_routes = json::array();
    const json& listed = script.is_object() && !script.contains("routes") && (script.contains("imageJobs") || script.contains("attachments"))
                             ? no_routes
                             : script.at("routes");
    for (const auto& entry : listed) routes.push_back(route_from_json(entry));
  } catch (const json::exception& error) {
    // Callers have one exception type to handle: json errors are converted here, and the
    // std::invalid_argument thrown by the helpers passes through unchanged.
    throw std::invalid_argument(std::string("malformed script: ") + error.what());
  }
  // How often each route has answered; the server calls the script from several threads.
  struct Uses {
    std::mutex mutex;
    std::vector<int> counts;
  };
  auto uses = std::make_shared<Uses>();
  uses->counts.resize(routes.size(), 0);
  return with_attachment_script(script, with_image_jobs(script, [routes = std::move(routes), uses](const RecordedRequest& request) {
    std::lock_guard lock(uses->mutex);
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const auto& route = routes[i];
      // A route that has used up its times is passed over like one that does not match, so a later
      // route for the same path takes over. With "times": 2 on the first and no limit on the
      // second, the third request gets the second route's reply.
      if (!matches(route, request) || (route.times && uses->counts[i] >= *route.times)) continue;
      // The count goes up before the reply is built, so the first answer is number 1.
      return reply_of(route, ++uses->counts[i]);
    }
    return ScriptedReply{.status = 404, .body = R"({"error":{"code":"fake_route_missing"}})"};
  }));
}

json recorded_request_json(const RecordedRequest& request) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name met again in another case lands on the same key and replaces the earlier value.
    headers[lowered] = value;
  }
  if (!request.pieces.empty()) {
    // A paced upload is listed by its pieces, not its bytes.
    return {{"method", request.method}, {"path", request.path}, {"headers", headers},
            {"bodySize", request.body.size()}, {"pieces", request.pieces}};
  }
  return {{"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}};
}

}  // namespace kiv::testing
