#pragma once

// Whether the disks have room for an update: the download in the temporary folder and the
// new program folder beside the installed one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/volume_space.hpp"

namespace kiv {

inline constexpr std::uint64_t kMiB = 1'048'576;
// One volume holding both the temporary folder and the program.
inline constexpr std::uint64_t kSharedVolumeRequiredBytes = 2368 * kMiB;
// Separate volumes: the temporary folder's and the program's.
inline constexpr std::uint64_t kTempVolumeRequiredBytes = 1600 * kMiB;
inline constexpr std::uint64_t kInstallVolumeRequiredBytes = 1024 * kMiB;

using VolumeQuery = std::function<std::expected<VolumeSpace, std::string>(const std::filesystem::path&)>;

// Nothing when both volumes have room; otherwise the failure text: a volume query's own,
// the executable's folder that cannot be found, or the JSON text
// {"availableMiB","code":"WINDOWS_UPDATE_INSUFFICIENT_SPACE","requiredMiB","volume"} of the
// first volume (temporary folder first) that has less room than it needs.
std::expected<void, std::string> check_installation_drive(const std::filesystem::path& temp_dir,
                                                          const std::expected<std::filesystem::path, std::string>& executable,
                                                          const VolumeQuery& query);

}  // namespace kiv
