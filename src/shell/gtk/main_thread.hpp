#pragma once

// Runs work on the GTK main thread from any thread. A caller that waits is released with
// an error once the shell is closing, so no worker hangs on a loop that no longer runs.
#include <expected>
#include <functional>
#include <string>

namespace kiv::gtk {

// Queues the work for the main loop; it runs only while the loop does.
void post_to_main(std::function<void()> work);

// Runs the work on the main thread and waits for it; on the main thread it runs at once.
std::expected<void, std::string> run_on_main(std::function<std::expected<void, std::string>()> work);

// Called by main-thread work that answers later, for example from a signal handler; only
// the first call counts.
using MainThreadCompletion = std::function<void(std::expected<void, std::string>)>;

// Starts the work on the main thread and waits until it calls its completion. For work
// that keeps the main loop running while it waits, such as a dialog; never called on the
// main thread itself, where it fails at once.
std::expected<void, std::string> run_on_main_until_complete(std::function<void(MainThreadCompletion)> start);

// From now on run_on_main fails at once, and every waiting caller is released.
void close_main_thread_calls();

}  // namespace kiv::gtk
