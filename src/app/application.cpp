#include "app/application.hpp"

#include <asio/executor_work_guard.hpp>

#include "app/windows.hpp"

namespace kiv {

namespace {
// Threads that run the asynchronous runtime's tasks and timers.
constexpr unsigned kAsyncThreads = 2;
}  // namespace

Application::Application(std::filesystem::path resource_dir, std::shared_ptr<ShellPort> shell, StartupSteps steps,
                         CommandRegistry bodies)
    : app_(std::move(resource_dir), std::move(shell)),
      steps_(std::move(steps)),
      dispatcher_(std::make_unique<Dispatcher>(app_, std::move(bodies))) {
  // The runtime keeps running while idle until shut-down stops it.
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
      app_.io_context().get_executor());
  for (unsigned i = 0; i < kAsyncThreads; ++i) {
    async_threads_.emplace_back([io = &app_.io_context(), guard] { io->run(); });
  }
}

Application::~Application() { shutdown(); }

std::expected<void, std::string> Application::setup(const DeepLinkService& links) {
  if (steps_.init_files_state) {
    if (auto ready = steps_.init_files_state(app_); !ready) return ready;
  }
  if (links.register_scheme) {
    if (auto registered = links.register_scheme(); !registered) return registered;
  }
  if (links.startup_links) {
    auto urls = links.startup_links();
    if (!urls) return std::unexpected(std::move(urls.error()));
    if (!urls->empty()) emit_deep_link_urls(app_, *urls);
  }
  if (steps_.register_harness_state) steps_.register_harness_state(app_);
  if (steps_.register_runtime) steps_.register_runtime(app_);
  if (steps_.start_runtime_thread) startup_thread_ = std::jthread(steps_.start_runtime_thread, app_);
  return {};
}

void Application::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // An exit right after start-up finds the start-up thread still at work (files, digests);
  // it stops after its current step, before anything it uses is torn down.
  startup_thread_.request_stop();
  if (startup_thread_.joinable()) startup_thread_.join();
  if (steps_.shutdown_harness) steps_.shutdown_harness(app_);
  if (steps_.shutdown_runtime) steps_.shutdown_runtime(app_);
  app_.io_context().stop();
  for (auto& thread : async_threads_) thread.join();
  app_.release_executors();
}

}  // namespace kiv
