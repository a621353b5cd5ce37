#pragma once

// An application with a temporary home and the per-user files started, whose tasks run
// until their answer is in, and the tools' page commands registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "files/app_services.hpp"
#include "support/command_call.hpp"
#include "support/run_to_completion.hpp"
#include "support/temp_home.hpp"
#include "tools/commands.hpp"

namespace kiv::testing {

class ToolsApp : public ::testing::Test {
 protected:
  ToolsApp() {
    std::filesystem::create_directories(home_.root() / "resources");
    if (auto started = init_kiv_files_state(app_); !started) throw std::runtime_error(started.error());
    register_tools_commands(registry_);
  }

  std::filesystem::path system_root() const { return *kiv_files_system_root(app_); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_to_completion(app_.io_context(), std::move(task));
  }

  CommandResult call(const std::string& name, const Json& args) {
    return call_command_body(app_, registry_, name, args);
  }

  ScopedTempHome home_;
  AppHandle app_{home_.root() / "resources", nullptr, 2};
  CommandRegistry registry_;
};

}  // namespace kiv::testing
