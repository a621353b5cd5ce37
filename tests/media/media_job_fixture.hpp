#pragma once

// An application with a temporary home and per-user files, the fake Kiv-Server serving
// both job records and generated files, and the download routines run to their answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_handle.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "files/app_services.hpp"
#include "media/image_job_download.hpp"
#include "records/backend_sign_in_records.hpp"
#include "support/run_to_completion.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// The eight-byte PNG signature followed by filler: a file the kind table calls PNG.
inline std::string png_bytes(std::size_t size, char fill = 'p') {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(std::max<std::size_t>(size, bytes.size()), fill);
  return bytes;
}

class MediaJobTest : public ::testing::Test {
 protected:
  MediaJobTest() {
    if (auto started = init_kiv_files_state(app_); !started) throw std::runtime_error(started.error());
  }

  BackendCommandConfig config(std::optional<std::string> token = "tok") const {
    BackendCommandConfig settings;
    settings.baseUrl = server_.base_url();
    settings.installationId = "install-1";
    settings.authorizationToken = std::move(token);
    return settings;
  }

  std::string file_url(const std::string& path) const { return server_.base_url() + path; }

  std::filesystem::path assets() const { return *current_project_root(app_) / "assets"; }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::size_t asset_count() const {
    std::size_t count = 0;
    if (std::filesystem::exists(assets())) {
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(assets())) ++count;
    }
    return count;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_to_completion(app_.io_context(), std::move(task));
  }

  ScopedTempHome home_;
  AppHandle app_{home_.root() / "resources", nullptr, 4};
  FakeBackend server_;
};

}  // namespace kiv::testing
