#pragma once

// A kiv_dev_host child process started for one test, with its address and token.
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhost/child_process.hpp"

namespace kiv::testing {

inline std::string dev_host_binary() {
  const char* dir = std::getenv("KIV_TEST_BIN_DIR");
  if (!dir) throw std::runtime_error("KIV_TEST_BIN_DIR is not set");
  return std::string(dir) + "/src/bin/kiv_dev_host/kiv_dev_host";
}

inline std::vector<std::string> dev_host_command(std::vector<std::string> extra) {
  std::vector<std::string> args = {dev_host_binary()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class DevHostProcess : public ChildProcess {
 public:
  explicit DevHostProcess(std::vector<std::string> extra_args = {}) : ChildProcess(dev_host_command(std::move(extra_args))) {}
  // The host started through a wrapper program, which ends its arguments with the host's.
  struct Wrapper {
    std::vector<std::string> prefix;
  };
  explicit DevHostProcess(Wrapper wrapper) : ChildProcess(wrapped(std::move(wrapper.prefix))) {}
  // A copy of the host started from elsewhere: the whole command line.
  struct Copy {
    std::vector<std::string> argv;
  };
  explicit DevHostProcess(Copy copy) : ChildProcess(std::move(copy.argv)) {}

  // Reads "KIV_DEV_HOST http://127.0.0.1:<port> <token>"; a sanitizer build on a busy
  // machine can take well over ten seconds to start.
  void read_banner() {
    const auto line = read_line(std::chrono::seconds(30));
    if (!line) throw std::runtime_error("no banner from kiv_dev_host");
    std::istringstream banner(*line);
    std::string tag;
    banner >> tag >> origin >> token;
    if (tag != "KIV_DEV_HOST") throw std::runtime_error("unexpected banner tag " + tag);
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
  }

  std::string origin;
  std::string token;
  int port = 0;

 private:
  static std::vector<std::string> wrapped(std::vector<std::string> prefix) {
    prefix.push_back(dev_host_binary());
    return prefix;
  }
};

}  // namespace kiv::testing
