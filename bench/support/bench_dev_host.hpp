#pragma once

// A development host started in a temporary home for a benchmark, called through its
// bridge as the page calls it, and measured through /proc.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/process/child_process.hpp"

namespace kiv::bench {

// A memory figure of a process in MB, e.g. "VmRSS" (resident now) or "VmHWM" (its peak).
inline double process_memory_mb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  throw std::runtime_error("no " + field);
}

// About 3 MB of small structured events, the shape of a long chat.
inline nlohmann::json long_chat_events() {
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < 3600; ++i) {
    nlohmann::json parts = nlohmann::json::array();
    for (int j = 0; j < 20; ++j) parts.push_back({{"kind", "text"}, {"text", "word " + std::to_string(j)}, {"at", j}});
    events.push_back({{"type", "message"}, {"id", "e" + std::to_string(i)}, {"parts", std::move(parts)}});
  }
  return events;
}

class BenchDevHost {
 public:
  explicit BenchDevHost(const std::string& program) {
    char pattern[] = "/tmp/kiv-bench-host-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    home_ = pattern;
    ChildSpec spec;
    spec.program = program;
    spec.env = {{"HOME", home_.string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    spec.stdin_mode = ChildStream::Null;
    spec.stderr_mode = ChildStream::Inherit;
    auto host = ChildProcess::spawn(spec);
    if (!host) throw std::runtime_error(host.error());
    host_ = std::move(*host);
    auto out = host_->take_stdout();
    std::istringstream banner(read_line(out.get()));
    std::string tag, origin;
    banner >> tag >> origin >> token_;
    port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
  }

  ~BenchDevHost() {
    host_->kill_tree();
    std::filesystem::remove_all(home_);
  }

  // Sends one call's JSON text; throws unless the command succeeded.
  void call(const std::string& body, const std::string& command) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(300, 0);
    auto res = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + token_}}, body, "application/json");
    if (!res || res->status != 200 || res->body.find(R"("ok":true)") == std::string::npos) {
      throw std::runtime_error("call failed: " + command);
    }
  }

  void call(const nlohmann::json& body) const { call(body.dump(), body.value("cmd", "")); }

  pid_t pid() const { return host_->pid(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::filesystem::path home_;
  std::unique_ptr<ChildProcess> host_;
  std::string token_;
  int port_ = 0;
};

}  // namespace kiv::bench
