#pragma once

// Finding running processes by their program name, from /proc.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct NamedProcess {
  std::string pid;      // the process id as text
  std::string command;  // the matching name as the process carries it
};

// Every process, in ascending pid order, whose command name (comm), or else the last
// component of its first command-line argument (split at "/" and "\"), equals `name`
// ignoring ASCII case. Processes that end during the scan are passed over.
std::vector<NamedProcess> find_processes_named(std::string_view name,
                                               const std::filesystem::path& proc_root = "/proc");

}  // namespace kiv
