#pragma once

// The life of the sidecar child: the first start and every restart with back-off, the
// exit handled once, the wait for a running child, the status and the shut-down.
#include <asio/awaitable.hpp>
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

inline constexpr std::string_view kCannotStartSidecar = "Cannot start Kiv sidecar";
inline constexpr std::string_view kSidecarExited = "SDK sidecar exited";
inline constexpr std::string_view kSidecarStopped = "Harness sidecar is stopped";
inline constexpr std::string_view kSidecarDidNotRestart = "Harness sidecar did not restart within 5 s";

// Spawns the child, starts its two reader threads and stores it as `process`. The caller
// holds the process lock.
std::expected<void, std::string> start_sidecar_process(const std::shared_ptr<SidecarSupervisor>& supervisor,
                                                       const HarnessLaunchSpec& launch, const HarnessEventSink& sink);

// Makes sure a child runs: the first call starts it and the supervisor thread; later calls
// wake a pending back-off and wait up to the restart wait for a live child. Blocking.
std::expected<void, std::string> ensure_sidecar_running(const std::shared_ptr<SidecarSupervisor>& supervisor,
                                                        const HarnessLaunchSpec& launch, const HarnessEventSink& sink,
                                                        std::optional<std::filesystem::path> log_path,
                                                        std::optional<std::string> session_token);

// Handles the exit of one child exactly once: stops it, records the error, ends every turn
// and cancels its runs, and tells the page of each live run. The caller holds the process lock.
void handle_sidecar_exit(SidecarSupervisor& supervisor, const std::shared_ptr<SidecarChild>& child,
                         const std::shared_ptr<std::atomic<bool>>& alive, const HarnessEventSink& sink);

// Ends the child's process tree, waits for it and logs how it ended. The caller holds the
// child lock.
void stop_sidecar_child(SidecarChild& child, HarnessDiagnosticLog& log, std::string_view label);

// The exit of the application: stops the harness for good.
void shutdown_harness_sidecar(SidecarSupervisor& supervisor);

HarnessSidecarStatus harness_status(SidecarSupervisor& supervisor);

// The body of harness_warmup and the sidecar part of harness_start_session.
asio::awaitable<std::expected<void, std::string>> start_harness_sidecar(AppHandle app,
                                                                        std::optional<std::string> session_token);

// "exit_code=Some(N) signal=None status=exit code: N" or
// "exit_code=None signal=Some(9) status=signal: 9".
std::string describe_exit_status(const ExitStatus& status);

}  // namespace kiv
