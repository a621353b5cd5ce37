/*
 * Answers requests about one package by comparing the path, without its query, with paths built
 * from the package's id and version. A request that fits no route yields nullopt, so the caller
 * can tell it from a real answer and try something else.
 */
#include "fakes/kiv_server/zindle_routes.hpp"

#include <nlohmann/json.hpp>

namespace kiv::testing {

std::optional<ScriptedReply> zindle_route(const ZindlePackage& package, const RecordedRequest& request) {
  using nlohmann::json;
  const std::string skill = "/api/zindle/skills/" + package.skill_id;
  const std::string version = skill + "/versions/" + package.version;
  const auto path = request.path.substr(0, request.path.find('?'));
  const auto reply = [](json body) { return ScriptedReply{.status = 200, .body = body.dump()}; };
  if (request.method == "GET") {
    if (path == "/api/zindle/catalog") return reply({{"skills", {{{"id", package.skill_id}, {"version", package.version}}}}});
    // These comparisons are exact, so their order does not matter although the longer paths begin
    // with this one.
    if (path == skill) return reply({{"id", package.skill_id}, {"coverUrl", package.cover_url}});
    if (path == skill + "/versions") return reply({{"versions", {package.version}}});
    if (path == version + "/manifest") return reply({{"skillId", package.skill_id}, {"version", package.version}});
    if (path == version + "/download") {
      return ScriptedReply{.status = 200, .body = package.archive, .content_type = "application/gzip"};
    }
  }
  if (request.method == "POST" && path == "/api/zindle/install-state") {
    // The report is echoed back under "recorded". Parsing with exceptions off keeps a body that is
    // not JSON from throwing here.
    return reply({{"recorded", json::parse(request.body, nullptr, false)}});
  }
  if (request.method == "POST" && path == "/api/zindle/sync-check") return reply({{"updates", json::array()}});
  return std::nullopt;
}

}  // namespace kiv::testing
