#pragma once

// The application handle that every command body receives: managed state looked up by
// type, events to the pages of all windows, the shipped resources and the two executors
// (the asynchronous runtime and the blocking worker pool). It is a cheap copyable handle;
// every copy refers to the same application. Header-only so that feature folders can use
// it without linking the application library.
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace kiv {

// What the window shell (the desktop shell or the development host) does for the core.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Delivers an event to the page of every window; the payload is JSON text.
  virtual void emit_to_all_pages(const std::string& name, const std::string& payload_json) = 0;
  // Shows, restores and focuses the main window and hides the Quick window; failures are skipped.
  virtual void show_main_window() = 0;
  // Creates the Quick window, or shows and focuses it; an error is the shell's text with the
  // step's prefix. Called only from blocking worker threads.
  virtual std::expected<void, std::string> show_quick_window() = 0;
  // Ends the event loop through the ordinary exit path and starts the program again.
  virtual void request_restart() = 0;
  // Opens a path or URL with the system's default application and returns without
  // waiting for it; an error is the opener's text. Both window shells open through the
  // platform opener; a shell without one says so.
  virtual std::expected<void, std::string> open_with_default_application(const std::string& path_or_url) {
    (void)path_or_url;
    return std::unexpected(std::string("this shell has no default application opener"));
  }
  // The files now on the system clipboard, in clipboard order; empty when it lists none.
  virtual std::vector<std::string> clipboard_file_paths() { return {}; }
};

class AppHandle {
 public:
  AppHandle(std::filesystem::path resource_dir, std::shared_ptr<ShellPort> shell, unsigned blocking_threads = 4)
      : shared_(std::make_shared<Shared>(std::move(resource_dir), std::move(shell), blocking_threads)) {}

  // Registers state for the whole process; each type is registered once. Returns false,
  // keeping the first value, when the type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->states.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered state of a type, or null when it is not registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(shared_->state_mutex);
    const auto found = shared_->states.find(std::type_index(typeid(T)));
    if (found == shared_->states.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // Sends an event to the page of every window. The name may hold only ASCII letters,
  // digits, "-", "/", ":" and "_"; an invalid name or a payload that cannot be written as
  // JSON (texts that are not UTF-8) is a failure and nothing is sent.
  std::expected<void, std::string> emit_app_event(std::string_view name, const Json& payload) const {
    std::string text;
    try {
      text = payload.dump();
    } catch (const Json::exception& error) {
      return std::unexpected(std::string("failed to serialize event payload: ") + error.what());
    }
    return emit_app_event_text(name, text);
  }

  // The same, for a payload already written as compact JSON text.
  std::expected<void, std::string> emit_app_event_text(std::string_view name, const std::string& payload_text) const {
    if (!is_valid_event_name(name)) return std::unexpected("invalid event name: " + std::string(name));
    if (shared_->shell) shared_->shell->emit_to_all_pages(std::string(name), payload_text);
    return {};
  }

  static bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    }
    return true;
  }

  // The folder of the resources shipped beside the program, and a path below it.
  const std::filesystem::path& resource_dir() const { return shared_->resource_dir; }
  std::filesystem::path resolve_resource(const std::filesystem::path& relative) const {
    return shared_->resource_dir / relative;
  }

  ShellPort* shell() const { return shared_->shell.get(); }

  // The asynchronous runtime on which command tasks and timers run.
  asio::io_context& io_context() const { return *shared_->io; }
  asio::any_io_executor executor() const { return shared_->io->get_executor(); }
  // The blocking worker pool.
  asio::thread_pool& blocking_pool() const { return *shared_->pool; }

  // At shut-down, once no thread runs the asynchronous runtime any more: stops the pool and
  // destroys the work still queued on both, with the handle copies it holds.
  void release_executors() {
    shared_->pool->stop();
    shared_->pool->join();
    shared_->pool.reset();
    shared_->io.reset();
  }

 private:
  struct Shared {
    Shared(std::filesystem::path dir, std::shared_ptr<ShellPort> port, unsigned threads)
        : resource_dir(std::move(dir)),
          shell(std::move(port)),
          io(std::make_unique<asio::io_context>()),
          pool(std::make_unique<asio::thread_pool>(threads)) {}
    std::filesystem::path resource_dir;
    std::shared_ptr<ShellPort> shell;
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<asio::thread_pool> pool;
    mutable std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kiv
