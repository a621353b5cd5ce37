#pragma once

// Installing a Skill from the Zindle catalogue: the version's manifest and archive from
// Kiv-Server, the digest check, extraction in a private temporary folder, the move into
// the user skills folder (the previous copy kept aside until the new one is in place),
// the cached cover, the enabled state entry and the install-state report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "base/json.hpp"
#include "records/file_skill_records.hpp"
#include "skills/skill_trash.hpp"
#include "skills/zindle_download.hpp"

namespace kiv {

// The clock and the two file operations whose failure the installer must survive, and the
// download cap; tests replace them.
struct ZindleInstallSeams {
  UnixMillisClock clock;
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::filesystem::path&)>
      rename_into_place;
  std::function<std::error_code(const std::filesystem::path&)> remove_backup;
  std::uint64_t max_archive_bytes = kZindleMaxArchiveBytes;
};
ZindleInstallSeams default_zindle_install_seams();

// {ok, skillId, version, archiveSha256, manifest, installState, coverCached, installPath}.
std::expected<Json, std::string> backend_install_zindle_skill(AppHandle& app, BackendCommandConfig config,
                                                              const ZindleInstallRequest& request,
                                                              const ZindleInstallSeams& seams,
                                                              const BackendClientOptions& options = {});

}  // namespace kiv
