#pragma once

// The core of the desktop program behind any window shell: the application handle with its
// asynchronous runtime and blocking pool, the dispatcher, the setup hook and the shut-down.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/all_commands.hpp"
#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/startup_steps.hpp"

namespace kiv {

class Application {
 public:
  // `bodies` are every feature's command bodies unless a test gives its own.
  Application(std::filesystem::path resource_dir, std::shared_ptr<ShellPort> shell, StartupSteps steps = {},
              CommandRegistry bodies = all_command_bodies());
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle& handle() { return app_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

  // The setup hook, once, on the event-loop thread when the loop is ready.
  std::expected<void, std::string> setup(const DeepLinkService& links);

  // The exit event: stops and waits for the start-up thread, stops the harness, then the
  // runtime, then the asynchronous runtime.
  void shutdown();

 private:
  AppHandle app_;
  StartupSteps steps_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::thread> async_threads_;
  // Joined at shut-down, so that nothing it uses is destroyed under it.
  std::jthread startup_thread_;
  bool stopped_ = false;
};

}  // namespace kiv
