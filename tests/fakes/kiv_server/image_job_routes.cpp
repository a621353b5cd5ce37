/*
 * Plays scripted image generation jobs in front of another reply script. with_image_jobs turns the
 * job list into shared state and returns a script that asks ImageJobs::answer first and falls back
 * to the wrapped routes when that has no reply. A job is claimed by a POST, moves through its
 * polls to a final status, and on success hands out an image URL that leads back to the file route
 * here. One mutex guards the progress, which carries over from request to request.
 */
#include "fakes/kiv_server/image_job_routes.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kiv::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kJobsPath = "/api/images/jobs";
constexpr std::string_view kFilesPrefix = "/fake-files/";

struct ImageJob {
  json entry;
  std::string image_bytes;
  int polls = 0;
  bool created = false;
};

// Collects six bits per digit and emits a byte once eight are ready. For "TWFu", T (19) and W (22)
// make 1238; shifted right by the 4 spare bits that is 77, the letter M. Bits left over at the end
// are dropped.
std::string decode_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    const auto digit = alphabet.find(c);
    if (digit == std::string::npos) throw std::invalid_argument("imageJobs: pngBase64 is not base64");
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return bytes;
}

ScriptedReply json_reply(const json& body) { return ScriptedReply{.body = body.dump()}; }

struct ImageJobs {
  std::mutex mutex;
  std::vector<ImageJob> jobs;

  // A job not yet created stays hidden, so polling its id before the POST gives null and the
  // request goes on to the wrapped routes.
  ImageJob* find(const std::string& id) {
    for (auto& job : jobs) {
      if (job.created && job.entry.value("id", "") == id) return &job;
    }
    return nullptr;
  }

  json image_record(const ImageJob& job, const RecordedRequest& request) const {
    json image = job.entry.value("image", json::object());
    image.erase("pngBase64");
    // Built from the request's own Host header, so the client returns to the address and port it
    // already uses.
    image["url"] = "http://" + request.header("Host").value_or("127.0.0.1") + std::string(kFilesPrefix) +
                   image.value("id", "image") + ".png";
    return image;
  }

  std::optional<ScriptedReply> answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (request.method == "POST" && path == kJobsPath) {
      // Each POST claims the first unclaimed job in list order; once all are claimed, POSTs go to
      // the wrapped routes.
      for (auto& job : jobs) {
        if (job.created) continue;
        job.created = true;
        // Parsing without exceptions turns a malformed body into a non-object, and the reply then
        // simply lacks clientJobId.
        const json body = json::parse(request.body, nullptr, false);
        json reply = {{"id", job.entry.at("id")}, {"status", "queued"}, {"progress", 0},
                      {"pollAfterMs", job.entry.value("pollAfterMs", 1500)}};
        if (body.is_object() && body.contains("clientJobId")) reply["clientJobId"] = body["clientJobId"];
        return json_reply(reply);
      }
      return std::nullopt;
    }
    if (request.method == "GET" && path.starts_with(std::string(kJobsPath) + "/")) {
      ImageJob* job = find(path.substr(kJobsPath.size() + 1));
      if (!job) return std::nullopt;
      json reply = {{"id", job->entry.at("id")}, {"pollAfterMs", job->entry.value("pollAfterMs", 1500)}};
      // The count rises before the comparison: with runningPolls 1, the first poll (1 <= 1) is
      // running and the second (2 <= 1 fails) gets the final status.
      if (++job->polls <= job->entry.value("runningPolls", 0)) {
        reply["status"] = "running";
        reply["progress"] = 0.5;
        return json_reply(reply);
      }
      reply["status"] = job->entry.value("status", "succeeded");
      if (job->entry.contains("error")) reply["error"] = job->entry["error"];
      if (reply["status"] == "succeeded") {
        reply["progress"] = 1;
        reply["result"] = {{"images", json::array({image_record(*job, request)})}, {"usage", {{"credits", 1}}}};
      }
      return json_reply(reply);
    }
    if (request.method == "GET" && path.starts_with(kFilesPrefix)) {
      for (const auto& job : jobs) {
        const json image = job.entry.value("image", json::object());
        if (std::string(kFilesPrefix) + image.value("id", "") + ".png" == path) {
          return ScriptedReply{.body = job.image_bytes, .content_type = "image/png"};
        }
      }
    }
    return std::nullopt;
  }
};

}  // namespace

ReplyScript with_image_jobs(const json& script, ReplyScript routes) {
  if (!script.is_object() || !script.contains("imageJobs")) return routes;
  // Shared because std::function copies its callable and a mutex cannot be copied; every copy of
  // the script advances the same jobs.
  auto jobs = std::make_shared<ImageJobs>();
  try {
    for (const auto& entry : script.at("imageJobs")) {
      ImageJob job{.entry = entry, .image_bytes = {}};
      // A missing id makes at() throw a json exception, which the catch below converts; this
      // invalid_argument passes through it unchanged.
      if (!entry.at("id").is_string()) throw std::invalid_argument("imageJobs: id must be a text");
      if (entry.contains("image")) job.image_bytes = decode_base64(entry["image"].value("pngBase64", ""));
      jobs->jobs.push_back(std::move(job));
    }
  } catch (const json::exception& error) {
    throw std::invalid_argument(std::string("malformed imageJobs: ") + error.what());
  }
  return [jobs, routes = std::move(routes)](const RecordedRequest& request) {
    if (auto reply = jobs->answer(request)) return *reply;
    return routes(request);
  };
}

}  // namespace kiv::testing
