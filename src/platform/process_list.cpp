/*
 * Scans the numeric folders of a proc tree and matches each one against a program name. The pids
 * are collected and sorted first and their files read afterwards, so a process may be gone by
 * then; a file that cannot be opened counts as no match. A directory error ends the listing, and
 * the pids gathered up to that point are still searched.
 */
#include "platform/process_list.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace kiv {
namespace {

namespace fs = std::filesystem;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<unsigned long> pid_of(const std::string& name) {
  unsigned long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be a number: "123" passes, "12a" stops before the end and "self" does not
  // parse.
  if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

std::optional<std::string> matching_name(const fs::path& process, std::string_view name) {
  if (auto comm = read_small_file(process / "comm")) {
    // The kernel ends comm with a newline and cuts it to 15 bytes, so a longer program name is
    // usually matched through cmdline below.
    if (comm->ends_with('\n')) comm->pop_back();
    if (equals_ignoring_ascii_case(*comm, name)) return comm;
  }
  if (const auto cmdline = read_small_file(process / "cmdline")) {
    // NUL bytes end the arguments; without one, find gives npos and min takes the whole text.
    const std::string_view first(cmdline->data(), std::min(cmdline->find('\0'), cmdline->size()));
    const std::size_t slash = first.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? first : first.substr(slash + 1);
    if (equals_ignoring_ascii_case(last, name)) return std::string(last);
  }
  return std::nullopt;
}

}  // namespace

std::vector<NamedProcess> find_processes_named(std::string_view name, const fs::path& proc_root) {
  std::vector<std::pair<unsigned long, fs::path>> processes;
  std::error_code error;
  for (auto it = fs::directory_iterator(proc_root, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (const auto pid = pid_of(it->path().filename().string())) processes.emplace_back(*pid, it->path());
  }
  // Sorting the numbers puts 9 before 10, which sorting the folder names as text would not.
  std::ranges::sort(processes, {}, &std::pair<unsigned long, fs::path>::first);
  std::vector<NamedProcess> found;
  for (const auto& [pid, path] : processes) {
    if (auto command = matching_name(path, name)) found.push_back({std::to_string(pid), std::move(*command)});
  }
  return found;
}

}  // namespace kiv
