#pragma once

// The updater of the program: where it asks for releases, the key releases are signed
// with, and the two network operations (the release check and the download). The network
// operations block their thread and end early when their interrupt is triggered.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/minisign_verify.hpp"
#include "app/update_manifest.hpp"
#include "app/update_space.hpp"
#include "backend/http_exchange.hpp"

namespace kiv {

// What the shell configures the updater with (managed state). The endpoint and the public
// key are settings of the build; the rest has product defaults that tests replace.
struct UpdaterSettings {
  // The release endpoint; "{{target}}", "{{arch}}" and "{{current_version}}" are filled in.
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public key file
  std::optional<std::filesystem::path> ca_file;  // trusted beside the system's certificates
  // The running program, whose folder an update replaces; empty: /proc/self/exe when asked.
  std::filesystem::path executable;
  // Where the download is kept; empty: the system's temporary folder.
  std::filesystem::path temp_dir;
  VolumeQuery query_volume = query_volume_space;
  // How long a check may take, how long a download may make no progress, and how often
  // that is looked at.
  std::chrono::nanoseconds check_timeout = std::chrono::seconds(20);
  std::chrono::nanoseconds download_stall = std::chrono::seconds(180);
  std::chrono::nanoseconds stall_poll = std::chrono::seconds(5);
};

inline constexpr std::string_view kUpdaterTarget = "linux";
inline constexpr std::string_view kUpdaterArch = "x86_64";

// The endpoint with its placeholders filled in.
std::string expand_updater_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                    std::string_view version);

struct UpdaterService {
  std::string check_url;
  MinisignPublicKey key;
  HttpClientSettings http;
  std::shared_ptr<const UpdaterSettings> settings;
};

// The service for the application's settings, or why there is none ("Updater does not
// have any endpoints set.", the https rule, a missing or malformed public key).
std::expected<UpdaterService, std::string> obtain_updater_service(const AppHandle& app);

// One GET of the check URL: an offered update, none (204 or no newer version), or the reason.
std::expected<std::optional<OfferedUpdate>, std::string> fetch_release(const UpdaterService& service,
                                                                       HttpInterrupt& interrupt);

struct DownloadObserver {
  // After each piece of the body: its length, and the total when the reply gave one.
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> on_chunk;
  // Once, when the body has ended, before the signature is checked.
  std::function<void()> on_finished;
};

// Downloads the offered release into `file` (created 0600, must not exist) and checks its
// signature against the service's key; the reason when the status is not 2xx, the body
// cannot be read or written, or the signature does not hold.
std::expected<void, std::string> download_release(const UpdaterService& service, const OfferedUpdate& update,
                                                  const std::filesystem::path& file, const DownloadObserver& observer,
                                                  HttpInterrupt& interrupt);

}  // namespace kiv
