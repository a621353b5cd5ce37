// Runs a Node script beside a benchmark program and parses the one JSON line it prints,
// for figures that come from Node code (the runtime, the page, the panel on the emulator).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kiv::bench {

inline nlohmann::json run_node_script(const std::string& node, const std::string& script, const std::string& argument) {
  const std::string command = "'" + node + "' '" + script + "' '" + argument + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  if (pclose(pipe.release()) != 0) throw std::runtime_error(script + " failed: " + output);
  return nlohmann::json::parse(output);
}

}  // namespace kiv::bench
