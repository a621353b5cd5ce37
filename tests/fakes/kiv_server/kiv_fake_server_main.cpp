// The fake Kiv-Server as a program, for tests that run outside this build's test programs.
//
//   kiv_fake_server [--script FILE] [--tls-dir DIR]
//
// With --tls-dir it serves HTTPS with a certificate for 127.0.0.1 that it makes in DIR
// (cert.pem, key.pem). Listens on 127.0.0.1 at a free port, prints
// "KIV_FAKE_SERVER http(s)://127.0.0.1:<port>" as
// its first line, and runs until SIGTERM or SIGINT, or until its parent process ends. Replies follow the JSON script
// of scripted_routes.hpp. Its own routes, never answered from the script:
//   GET /__fake/requests   the requests so far (its own routes left out), oldest first
//   PUT /__fake/script     replaces the script with the request body
//   GET /__fake/closes     the paths of held connections the client has closed
//   GET /__fake/uploads    the multipart parts of the requests so far (upload_routes.hpp)
//   PUT, GET /__fake/memory   seed and read the memory records (memory_routes.hpp), which
//                          answer the memory API before the script
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "fakes/kiv_server/attachment_script.hpp"
#include "fakes/kiv_server/memory_routes.hpp"
#include "fakes/kiv_server/scripted_routes.hpp"
#include "fakes/kiv_server/upload_routes.hpp"

namespace {

using kiv::testing::FakeBackend;
using kiv::testing::RecordedRequest;
using kiv::testing::ReplyScript;
using kiv::testing::ScriptedReply;
using nlohmann::json;

constexpr std::string_view kControlPrefix = "/__fake/";

class ScriptHolder {
 public:
  void replace(const json& source) {
    ReplyScript script = kiv::testing::reply_script_from_json(source);
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    source_ = source;
  }
  kiv::testing::UploadPacing pacing(const std::string& path) {
    std::lock_guard lock(mutex_);
    return kiv::testing::attachment_script_pacing(source_, path);
  }
  ScriptedReply answer(const RecordedRequest& request) {
    ReplyScript script;
    {
      std::lock_guard lock(mutex_);
      script = script_;
    }
    return script(request);
  }

 private:
  std::mutex mutex_;
  ReplyScript script_ = kiv::testing::reply_script_from_json({{"routes", json::array()}});
  json source_ = json::object();
};

// Bodies that are not text (uploads) are listed with their invalid bytes replaced.
ScriptedReply json_reply(int status, const json& body) {
  return ScriptedReply{.status = status, .body = body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

ScriptedReply control_reply(const FakeBackend& fake, ScriptHolder& script, kiv::testing::MemoryRoutes& memory,
                            const RecordedRequest& request) {
  const auto path = request.path.substr(0, request.path.find('?'));
  if (path == kiv::testing::kMemoryControlPath) return memory.control(request);
  if (request.method == "GET" && path == "/__fake/requests") {
    json listed = json::array();
    for (const auto& recorded : fake.requests()) {
      if (!recorded.path.starts_with(kControlPrefix)) listed.push_back(kiv::testing::recorded_request_json(recorded));
    }
    return json_reply(200, listed);
  }
  if (request.method == "PUT" && path == "/__fake/script") {
    try {
      script.replace(json::parse(request.body));
    } catch (const std::exception& error) {
      return json_reply(400, {{"error", error.what()}});
    }
    return json_reply(200, {{"ok", true}});
  }
  if (request.method == "GET" && path == "/__fake/closes") return json_reply(200, fake.closed_connections());
  if (request.method == "GET" && path == "/__fake/uploads") return json_reply(200, kiv::testing::uploaded_parts_json(fake.requests()));
  return json_reply(404, {{"error", "unknown control route"}});
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by sigwait below, and the fake never outlives the test that runs it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  auto script = std::make_shared<ScriptHolder>();
  std::optional<kiv::testing::TestCertificate> certificate;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      try {
        script->replace(json::parse(file));
      } catch (const std::exception& error) {
        std::cerr << "kiv_fake_server: " << error.what() << '\n';
        return 2;
      }
    } else if (arg == "--tls-dir" && i + 1 < argc) {
      certificate = kiv::testing::make_test_certificate(argv[++i]);
    } else {
      std::cerr << "usage: kiv_fake_server [--script FILE] [--tls-dir DIR]\n";
      return 2;
    }
  }
  FakeBackend fake({}, certificate ? &*certificate : nullptr);
  auto memory = std::make_shared<kiv::testing::MemoryRoutes>();
  fake.set_script([&fake, script, memory](const RecordedRequest& request) {
    if (request.path.starts_with(kControlPrefix)) return control_reply(fake, *script, *memory, request);
    if (auto reply = memory->answer(request)) return *reply;
    return script->answer(request);
  });
  fake.pace_uploads([script](const std::string& path) { return script->pacing(path); });
  std::printf("KIV_FAKE_SERVER %s\n", fake.base_url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  // Asked to stop, the fake ends at once: an orderly shutdown would wait for every client's
  // idle keep-alive connection to time out (seconds), and nothing it holds needs saving.
  std::_Exit(0);
}
