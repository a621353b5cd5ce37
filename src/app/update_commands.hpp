#pragma once

// The page's update commands: `check_kiv_update` asks the release endpoint whether a newer
// release is offered; `install_kiv_update` checks again, makes sure the disks have room,
// downloads the release (reporting "kiv-updater-progress"), has its signature checked,
// replaces the program folder with it, and once the page has its answer restarts the
// program through the ordinary exit path.
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "app/update_manifest.hpp"
#include "app/updater_service.hpp"

namespace kiv {

// The limits as the failure texts name them (UpdaterSettings holds the durations).
inline constexpr int kUpdateCheckTimeoutSecs = 20;
inline constexpr int kUpdateDownloadStallSecs = 180;
inline constexpr std::string_view kUpdaterProgressEvent = "kiv-updater-progress";
inline constexpr std::string_view kAlreadyLatest = "Kiv is already on the latest available release.";

// The service's check raced against the check time-out (20 s): the offered update,
// none, or "Kiv update check timed out after 20 seconds." / "Kiv update check failed: " + reason.
asio::awaitable<std::expected<std::optional<OfferedUpdate>, std::string>> check_update_with_timeout(
    UpdaterService service);

// The UpdateCheckResult JSON, or the failure text.
asio::awaitable<std::expected<Json, std::string>> check_kiv_update(AppHandle app);

// The UpdateInstallResult JSON, or the failure text.
asio::awaitable<std::expected<Json, std::string>> install_kiv_update(AppHandle app);

void register_update_commands(CommandRegistry& registry);

}  // namespace kiv
