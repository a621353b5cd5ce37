/*
 * Reads Linux's /proc to tell tests about processes they need not have started themselves. Each
 * call opens its file afresh and gives a snapshot that may be out of date at once, which is why
 * wait_process_gone polls process_alive.
 */
#include "support/process_probe.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace kiv::testing {

bool process_alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one to trust. In "12 (a) b) S 1" the state letter S is two characters after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool wait_process_gone(long pid, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (process_alive(pid)) {
    // The deadline is looked at only after a check found the process alive, so a limit of 0 still
    // checks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool signal_taken_by_program(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Signal n is bit n-1 of the mask: 15 gives 1 << 14, hexadecimal 4000.
  const unsigned long long bit = 1ull << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:")) {
      // The text after the seven-character label starts with a tab, which stoull skips.
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
  }
  return false;
}

std::map<std::string, std::string> process_environment(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::map<std::string, std::string> variables;
  // Entries end in a zero byte, not a newline. Only the first '=' splits, so "A=b=c" gives "A" the
  // value "b=c", and emplace keeps the first of two equal names.
  for (std::string entry; std::getline(in, entry, '\0');) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return variables;
}

}  // namespace kiv::testing
