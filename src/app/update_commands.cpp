/*
 * Runs the update check and the installation as coroutines behind two page commands. Both take the
 * process-wide guard first and hold it to their end, then obtain the service and go through the
 * same timed check. The installation continues with the room check, a download that may be broken
 * off, and the folder swap on the blocking pool; each stage starts only if the one before
 * succeeded. The download job and its stall test share one ProgressCell, and failures come back as
 * text that names the stage.
 */
#include "app/update_commands.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "app/blocking_pool.hpp"
#include "app/interruptible_job.hpp"
#include "app/release_install.hpp"
#include "app/update_guard.hpp"
#include "app/update_space.hpp"
#include "base/app_version.hpp"
#include "base/error_result.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotConfigured = "Kiv updater is not configured: ";
constexpr std::string_view kCheckFailed = "Kiv update check failed: ";
constexpr std::string_view kDownloadFailed = "Kiv update download failed: ";
constexpr std::string_view kInstallFailed = "Kiv update install failed: ";

// When the download last made progress: its start, each piece, its end.
class ProgressCell {
 public:
  // Restarts the stall time; the download job calls it for each piece and once at the end.
  void touch() {
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
  }
  Clock::duration since_last() {
    std::lock_guard lock(mutex_);
    return Clock::now() - last_;
  }

 private:
  std::mutex mutex_;
  // Starts at construction, so a download that never delivers a first piece also runs into the
  // limit.
  Clock::time_point last_ = Clock::now();
};

// True once the download has made no progress for the stall limit; looked at every poll.
std::function<bool()> download_stalled(std::shared_ptr<ProgressCell> cell, std::chrono::nanoseconds stall,
                                       std::chrono::nanoseconds poll) {
  // The next look is kept inside the closure, and calls before it return false without taking the
  // cell's lock. With a 5 s poll and a 180 s limit, a stall is therefore noticed at the first look
  // after 180 s, which can be some 5 s late.
  return [cell, stall, poll, next_look = Clock::now() + poll]() mutable {
    if (Clock::now() < next_look) return false;
    next_look = Clock::now() + poll;
    return cell->since_last() >= stall;
  };
}

void emit_progress(const AppHandle& app, const Json& payload) {
  // A page that cannot be reached changes nothing about the update.
  (void)app.emit_app_event(kUpdaterProgressEvent, payload);
}

Json downloading_event(std::uint64_t downloaded, std::optional<std::uint64_t> total, const std::string& version) {
  Json percent = nullptr;
  // An unknown or zero total leaves the percentage null and avoids a division by zero. 50 of 200
  // bytes gives 25, and 300 of 200 is capped at 100.
  if (total && *total > 0) {
    percent = std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
  }
  return Json{{"downloadedBytes", downloaded},
              {"percent", percent},
              {"phase", "downloading"},
              {"totalBytes", total ? Json(*total) : Json(nullptr)},
              {"version", version}};
}

std::expected<fs::path, std::string> running_executable(const UpdaterSettings& settings) {
  // A path in the settings takes precedence over the one of the running process.
  if (!settings.executable.empty()) return settings.executable;
  std::error_code error;
  // On Linux this link names the file the process was started from.
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error));
  return path;
}

fs::path temporary_folder(const UpdaterSettings& settings) {
  if (!settings.temp_dir.empty()) return settings.temp_dir;
  std::error_code error;
  auto folder = fs::temp_directory_path(error);
  // The system call for the folder fails if, for example, TMPDIR names no folder; /tmp is used
  // then.
  return error ? fs::path("/tmp") : folder;
}

// A new 0700 folder in the temporary folder for the download; removed on every way out.
class DownloadFolder {
 public:
  static std::expected<DownloadFolder, std::string> create(const fs::path& temp_dir) {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string that is read
    // again afterwards.
    std::string pattern = (temp_dir / "kiv-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return error_result("cannot create a download folder in " + display_path(temp_dir) + ": " + os_error_text(errno));
    }
    return DownloadFolder(fs::path(pattern));
  }
  // The source is emptied explicitly, because a moved-from path has no guaranteed value and its
  // destructor would otherwise remove the folder still in use.
  DownloadFolder(DownloadFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file() const { return path_ / "release.tar.gz"; }

 private:
  explicit DownloadFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Json update_check_result(const std::optional<OfferedUpdate>& offered) {
  Json result = {{"currentVersion", std::string(kAppVersion)}, {"updateAvailable", offered.has_value()}};
  // Without an offer the page gets just these two members; the others are absent, not null.
  if (!offered) return result;
  result["currentVersion"] = offered->current_version;
  result["downloadUrl"] = offered->download_url;
  result["notes"] = offered->notes ? Json(*offered->notes) : Json(nullptr);
  result["pubDate"] = offered->pub_date ? Json(*offered->pub_date) : Json(nullptr);
  result["version"] = offered->version;
  return result;
}

CommandResult as_command_result(std::expected<Json, std::string> outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return std::move(*outcome);
}

}  // namespace

asio::awaitable<std::expected<std::optional<OfferedUpdate>, std::string>> check_update_with_timeout(
    UpdaterService service) {
  using Checked = std::expected<std::optional<OfferedUpdate>, std::string>;
  const auto timeout = service.settings->check_timeout;
  // The service is captured by value, so the job has its own copy for as long as it exists.
  std::function<Checked(HttpInterrupt&)> job = [service](HttpInterrupt& interrupt) {
    return fetch_release(service, interrupt);
  };
  // Fixed before the job is started, so any wait for a thread counts against the time-out as well.
  const auto deadline = Clock::now() + timeout;
  auto raced = run_interruptible_job<Checked>(std::move(job), [deadline] { return Clock::now() >= deadline; });
  auto outcome = co_await std::move(raced);
  // Two layers are told apart: an empty outcome means the deadline ended the race, while an error
  // inside it is the check's own failure. The text takes its seconds from the constant and the
  // wait from the settings, so both have to be changed together.
  if (!outcome) {
    co_return error_result("Kiv update check timed out after " + std::to_string(kUpdateCheckTimeoutSecs) + " seconds.");
  }
  if (!*outcome) co_return error_result(std::string(kCheckFailed) + outcome->error());
  co_return std::move(**outcome);
}

asio::awaitable<std::expected<Json, std::string>> check_kiv_update(AppHandle app) {
  // Lives in the coroutine frame, so it stays held across each co_await until the coroutine ends.
  auto guard = UpdateOperationGuard::acquire();
  if (!guard) co_return error_result(kUpdateAlreadyRunning);
  auto service = obtain_updater_service(app);
  if (!service) co_return error_result(std::string(kNotConfigured) + service.error());
  auto checking = check_update_with_timeout(std::move(*service));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return update_check_result(*checked);
}

asio::awaitable<std::expected<Json, std::string>> install_kiv_update(AppHandle app) {
  auto guard = UpdateOperationGuard::acquire();
  if (!guard) co_return error_result(kUpdateAlreadyRunning);
  auto service = obtain_updater_service(app);
  if (!service) co_return error_result(std::string(kNotConfigured) + service.error());
  const auto settings = service->settings;
  // Passes a copy, because the download needs the service again.
  auto checking = check_update_with_timeout(*service);
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  // No newer release is a failure here, whereas the plain check reports it as a normal result.
  if (!*checked) co_return error_result(kAlreadyLatest);
  const OfferedUpdate offered = std::move(**checked);

  const fs::path temp_dir = temporary_folder(*settings);
  const auto executable = running_executable(*settings);
  // Comes before the folder is made and the download begins, so a lack of room costs no traffic.
  if (auto room = check_installation_drive(temp_dir, executable, settings->query_volume); !room) {
    co_return std::unexpected(std::move(room.error()));
  }
  // Must outlive the installation, which reads the archive from it; leaving the coroutine removes
  // both.
  auto folder = DownloadFolder::create(temp_dir);
  if (!folder) co_return error_result(std::string(kDownloadFailed) + folder.error());

  const std::string version = offered.version;
  // Shared by the job and the stall test; the stall time runs from this point.
  auto progress = std::make_shared<ProgressCell>();
  const fs::path file = folder->file();
  std::function<std::expected<void, std::string>(HttpInterrupt&)> job =
      [app, service = *service, offered, file, progress, version](HttpInterrupt& interrupt) {
        std::uint64_t downloaded = 0;
        DownloadObserver observer;
        // Takes the job's local count by reference, so the observer may be called only while the
        // job is running.
        observer.on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
          progress->touch();
          // Stops at the maximum instead of wrapping: with 10 left below UINT64_MAX, a piece of 20
          // sets the count to UINT64_MAX.
          downloaded = length > UINT64_MAX - downloaded ? UINT64_MAX : downloaded + length;
          emit_progress(app, downloading_event(downloaded, total, version));
        };
        observer.on_finished = [&] {
          // Gives the work after the last piece a full stall period of its own.
          progress->touch();
          emit_progress(app, Json{{"phase", "verifying"}});
        };
        return download_release(service, offered, file, observer, interrupt);
      };
  auto downloading = run_interruptible_job<std::expected<void, std::string>>(
      std::move(job), download_stalled(progress, settings->download_stall, settings->stall_poll));
  auto downloaded = co_await std::move(downloading);
  // An empty outcome means the stall test ended the download; an error inside it is the download's
  // own.
  if (!downloaded) {
    co_return error_result("Kiv update download made no progress for " + std::to_string(kUpdateDownloadStallSecs) +
                   " seconds. Please retry.");
  }
  if (!*downloaded) co_return error_result(std::string(kDownloadFailed) + downloaded->error());

  // The references stay valid because this coroutine's frame waits for the pool job. For
  // /opt/kiv/kiv the folder replaced is /opt/kiv and the name looked for is kiv. No time limit
  // applies to this stage.
  auto installing = run_on_blocking_pool(app.blocking_pool(), [&file, &executable] {
    return install_release_archive(file, executable->parent_path(), executable->filename().string());
  });
  auto installed = flatten_pool_result(co_await std::move(installing));
  if (!installed) co_return error_result(std::string(kInstallFailed) + installed.error());
  emit_progress(app, Json{{"phase", "installed"}, {"version", version}});
  // No restart is asked of the page, since the command's second handler requests it after the
  // answer.
  co_return Json{{"installed", true}, {"ok", true}, {"restartRequired", false}, {"version", version}};
}

void register_update_commands(CommandRegistry& registry) {
  registry.define_async("check_kiv_update", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    auto checking = check_kiv_update(app);
    co_return as_command_result(co_await std::move(checking));
  });
  // The new program folder is in place: once the page has its answer, the program ends
  // through its ordinary exit (harness and runtime stopped) and starts again from it.
  registry.define_async(
      "install_kiv_update",
      [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
        auto installing = install_kiv_update(app);
        co_return as_command_result(co_await std::move(installing));
      },
      [](AppHandle& app, bool answered_ok) {
        // A failed installation must not restart the program, and there may be no shell to ask.
        if (answered_ok && app.shell()) app.shell()->request_restart();
      });
}

}  // namespace kiv
