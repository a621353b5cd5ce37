/*
 * Decides whether the disks can hold an update, using a volume query the caller supplies. The
 * temporary folder and the program's folder are looked up in turn, compared by volume name, and
 * measured against one combined requirement or two separate ones. The first obstacle ends the
 * check and becomes the error text.
 */
#include "app/update_space.hpp"

#include "base/json.hpp"

namespace kiv {
namespace {

// Division by kMiB rounds down, so a volume one byte short of 1600 MiB reports 1599 available
// against 1600 required.
std::string shortfall(const VolumeSpace& volume, std::uint64_t required) {
  return Json{{"availableMiB", volume.free_bytes / kMiB},
              {"code", "WINDOWS_UPDATE_INSUFFICIENT_SPACE"},
              {"requiredMiB", required / kMiB},
              {"volume", volume.root}}
      .dump();
}

}  // namespace

std::expected<void, std::string> check_installation_drive(const std::filesystem::path& temp_dir,
                                                          const std::expected<std::filesystem::path, std::string>& executable,
                                                          const VolumeQuery& query) {
  auto temp_volume = query(temp_dir);
  if (!temp_volume) return std::unexpected(std::move(temp_volume.error()));
  if (!executable) return std::unexpected("无法检查安装磁盘。 / Could not check installation drive: " + executable.error());
  const auto install_dir = executable->parent_path();
  if (install_dir.empty()) return std::unexpected(std::string("无法找到安装目录。 / Could not locate installation directory."));
  auto install_volume = query(install_dir);
  if (!install_volume) return std::unexpected(std::move(install_volume.error()));

  const bool shared = temp_volume->volume_name == install_volume->volume_name;
  // With 2000 MiB free, a temporary volume of its own passes (1600) but a shared one fails (2368).
  const std::uint64_t temp_required = shared ? kSharedVolumeRequiredBytes : kTempVolumeRequiredBytes;
  if (temp_volume->free_bytes < temp_required) return std::unexpected(shortfall(*temp_volume, temp_required));
  if (!shared && install_volume->free_bytes < kInstallVolumeRequiredBytes) {
    return std::unexpected(shortfall(*install_volume, kInstallVolumeRequiredBytes));
  }
  return {};
}

}  // namespace kiv
