#pragma once

// The trace files of a session: the current file "<id>.jsonl" and two older generations
// "<id>.1.jsonl", "<id>.2.jsonl", each at most 10 MiB; a line that would overflow the
// current file shifts the generations first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxTraceFileBytes = 10485760;

// ".kiv-files/cache/traces" under the user's profile folder.
std::expected<std::filesystem::path, std::string> trace_cache_dir();

std::filesystem::path harness_trace_file_path(const std::filesystem::path& folder, std::string_view session_id,
                                              int generation);

// Appends one line (the row's compact text and "\n"); errors are texts.
std::expected<void, std::string> append_trace_line(const std::filesystem::path& folder, std::string_view session_id,
                                                   const std::string& row_text);

// [{name, content}] oldest file first.
std::expected<Json, std::string> read_session_trace_file(const std::filesystem::path& folder,
                                                         std::string_view session_id);

}  // namespace kiv
