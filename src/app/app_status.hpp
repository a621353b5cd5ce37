#pragma once

// Who the page is talking to and whether After Effects is running at all.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/app_version.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kAfterEffectsImage = "AfterFX.exe";

// The status record: the After Effects processes found below `proc_root` and the OS
// version. Never fails.
Json app_status(const std::filesystem::path& proc_root = "/proc");
// The record answered when computing the status failed; it has no "osVersion".
Json fallback_app_status();
// The folder the process list is read from: /proc, or the folder KIV_PROCESS_LIST_ROOT
// names. Tests point each program at a folder of their own holding links to the processes
// it may see, so one test's After Effects stand-in stays out of another's list.
std::filesystem::path process_list_root();
// app_status() over process_list_root(), or the fallback when computing it throws.
Json app_status_or_fallback();

// Called at the start of every status computation; a test throws from it to make the
// computation fail. Empty by default.
void set_app_status_observer(std::function<void()> observer);

}  // namespace kiv
