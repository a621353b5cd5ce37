#pragma once

// Runs git for plugin installation: found on PATH, hooks and the ext transport switched
// off, no prompt, no terminal, bounded in time.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::string_view kPluginGitFailed = "Plugin git operation failed";
// A stalled remote must not hold every plugin command forever.
inline constexpr std::chrono::nanoseconds kPluginGitTimeout = std::chrono::minutes(10);

// git's standard output, lossy UTF-8, trimmed; "Plugin git operation failed" for a
// non-zero exit or the time-out (which ends git's whole process group); the start
// failure's text when git cannot be started.
std::expected<std::string, std::string> run_git(const std::optional<std::filesystem::path>& working_dir,
                                                const std::vector<std::string>& args,
                                                std::chrono::nanoseconds timeout = kPluginGitTimeout);

}  // namespace kiv
