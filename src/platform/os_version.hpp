#pragma once

// The operating system's version text that status and feedback report as `osVersion`.
#include <filesystem>
#include <optional>
#include <string>

namespace kiv {

// PRETTY_NAME of the os-release file at `os_release`, else "<sysname> <release>" from
// uname; none when both fail.
std::optional<std::string> read_os_version(const std::filesystem::path& os_release);

// read_os_version("/etc/os-release"), probed on the first call only; concurrent first
// callers wait for the one probe.
std::optional<std::string> probe_windows_version();

}  // namespace kiv
