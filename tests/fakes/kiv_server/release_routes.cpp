/*
 * Builds an update manifest and a reply script that serves the release check and the archive
 * download from fixed replies.
 */
#include "fakes/kiv_server/release_routes.hpp"

namespace kiv::testing {

// The Windows entry points to a different path, which release_routes answers with 404.
nlohmann::json release_manifest(const std::string& base_url, const std::string& version,
                                const std::string& signature_base64) {
  return {{"version", version},
          {"notes", "Faster and safer."},
          {"pub_date", "2025-03-14T09:05:07Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", base_url + kReleaseDownloadPath}, {"signature", signature_base64}}},
            {"windows-x86_64", {{"url", base_url + "/releases/other.exe"}, {"signature", "c2ln"}}}}}};
}

// Both replies are moved into the script and repeated for every matching request. Only the path
// without its query decides; the method is not looked at.
ReplyScript release_routes(ScriptedReply check, ScriptedReply download) {
  return [check = std::move(check), download = std::move(download)](const RecordedRequest& request) {
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (path == kReleaseCheckPath) return check;
    if (path == kReleaseDownloadPath) return download;
    return ScriptedReply{.status = 404, .body = R"({"error":{"code":"fake_route_missing"}})"};
  };
}

ScriptedReply manifest_reply(const nlohmann::json& manifest) { return ScriptedReply{.body = manifest.dump()}; }

}  // namespace kiv::testing
