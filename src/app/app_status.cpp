/*
 * Builds the JSON status record from a scan of the running processes and the OS version. The
 * normal and the fallback record come from one helper, so they share their fields, and the
 * fallback then overrides what an uninspected system cannot claim. The observer is the only state
 * kept between calls, and a mutex guards it.
 */
#include "app/app_status.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/app_version.hpp"
#include "base/build_platform.hpp"
#include "platform/os_version.hpp"
#include "platform/process_list.hpp"

namespace kiv {
namespace {

constexpr std::string_view kAeRunningDetail =
    "After Effects is running. Kiv still needs to verify the CEP/MCP bridge and active context.";
constexpr std::string_view kAeClosedDetail = "After Effects main process is not running.";
constexpr std::string_view kNotInspectedDetail = "Kiv could not inspect running processes.";

std::mutex observer_mutex;
std::function<void()> status_observer;

Json status_record(bool running, std::string_view detail, Json processes) {
  return Json{{"aeConnection", running ? "checking" : "disconnected"},
              {"aeProcessRunning", running},
              {"aeProcesses", std::move(processes)},
              {"app", "Kiv"},
              {"appVersion", std::string(kAppVersion)},
              {"arch", std::string(kBuildArch)},
              {"detail", std::string(detail)},
              {"frontend", std::string(kFrontendIdentifier)},
              {"label", running ? "Checking AE" : "AE Closed"},
              {"platform", std::string(kBuildPlatform)}};
}

}  // namespace

Json app_status(const std::filesystem::path& proc_root) {
  {
    // The observer runs with the lock held, so it must not call set_app_status_observer, which
    // takes the same mutex. The lock is released before the process scan, and also when the
    // observer throws.
    std::lock_guard lock(observer_mutex);
    if (status_observer) status_observer();
  }
  Json processes = Json::array();
  for (auto& process : find_processes_named(kAfterEffectsImage, proc_root)) {
    processes.push_back(Json{{"command", std::move(process.command)}, {"pid", std::move(process.pid)}});
  }
  // Taken before the next line moves the list into the record.
  const bool running = !processes.empty();
  Json status = status_record(running, running ? kAeRunningDetail : kAeClosedDetail, std::move(processes));
  const auto os_version = probe_windows_version();
  // The key is present even when the version is unknown, then with null.
  status["osVersion"] = os_version ? Json(*os_version) : Json(nullptr);
  return status;
}

Json fallback_app_status() {
  Json status = status_record(false, kNotInspectedDetail, Json::array());
  // Passing false gave "disconnected" and "AE Closed", which would claim a result nobody obtained.
  // Both are replaced, while aeProcessRunning stays false.
  status["aeConnection"] = "checking";
  status["label"] = "Checking AE";
  return status;
}

std::filesystem::path process_list_root() {
  const char* root = std::getenv("KIV_PROCESS_LIST_ROOT");
  // A variable that is set but empty counts as unset.
  return root && *root ? std::filesystem::path(root) : std::filesystem::path("/proc");
}

Json app_status_or_fallback() {
  try {
    return app_status(process_list_root());
  } catch (const std::exception&) {
    // Only exceptions derived from std::exception lead here; a thrown value of another type passes
    // through to the caller.
    return fallback_app_status();
  }
}

void set_app_status_observer(std::function<void()> observer) {
  std::lock_guard lock(observer_mutex);
  // An empty function removes the observer, as app_status tests it before calling.
  status_observer = std::move(observer);
}

}  // namespace kiv
