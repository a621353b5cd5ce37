/*
 * Hands work to GLib's default main loop and, where the caller needs the outcome, blocks that
 * caller until it is delivered. A waiting call shares one Waiter with the completion that answers
 * it, while a process-wide list holds weak references to the waiters. Closing marks that list
 * closed and answers the calls still waiting with an error, so a result comes from the work or
 * from the shutdown, whichever is first.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kiv::gtk {
namespace {

constexpr std::string_view kClosing = "the window shell is shutting down";
constexpr std::string_view kOnMainThread = "cannot wait for the main thread on the main thread";

struct Waiter {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<void, std::string>> result;
};

struct Calls {
  std::mutex mutex;
  bool closed = false;
  std::vector<std::weak_ptr<Waiter>> waiting;
};

Calls& calls() {
  static Calls state;
  return state;
}

void finish(Waiter& waiter, std::expected<void, std::string> result) {
  std::lock_guard lock(waiter.mutex);
  // The first result stands, so work that completes after the shutdown error cannot replace it.
  if (!waiter.result) waiter.result = std::move(result);
  waiter.done.notify_all();
}

}  // namespace

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // On the thread that owns the default context GLib runs the work directly instead of queuing it;
  // the last argument frees the box afterwards.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::expected<void, std::string> run_on_main(std::function<std::expected<void, std::string>()> work) {
  // Run directly, because the waiting version refuses calls on this thread.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  return run_on_main_until_complete(
      [work = std::move(work)](const MainThreadCompletion& complete) { complete(work()); });
}

std::expected<void, std::string> run_on_main_until_complete(std::function<void(MainThreadCompletion)> start) {
  // Waiting here would stop the very loop that has to run the work.
  if (g_main_context_is_owner(g_main_context_default())) return std::unexpected(std::string(kOnMainThread));
  // Shared ownership keeps the waiter alive for a completion that arrives after its caller was
  // released.
  auto waiter = std::make_shared<Waiter>();
  {
    // The check and the registration share one lock, so a close either refuses this call or finds
    // its waiter in the list.
    std::lock_guard lock(calls().mutex);
    if (calls().closed) return std::unexpected(std::string(kClosing));
    std::erase_if(calls().waiting, [](const auto& weak) { return weak.expired(); });
    calls().waiting.push_back(waiter);
  }
  post_to_main([waiter, start = std::move(start)] {
    start([waiter](std::expected<void, std::string> result) { finish(*waiter, std::move(result)); });
  });
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait(lock, [&] { return waiter->result.has_value(); });
  return *waiter->result;
}

void close_main_thread_calls() {
  std::vector<std::weak_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(calls().mutex);
    calls().closed = true;
    // Taken out of the list so that waiters are woken without holding its lock.
    waiting.swap(calls().waiting);
  }
  for (const auto& weak : waiting) {
    if (auto waiter = weak.lock()) finish(*waiter, std::unexpected(std::string(kClosing)));
  }
}

}  // namespace kiv::gtk
