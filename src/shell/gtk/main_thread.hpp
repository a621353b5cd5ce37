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

// From now on run_on_main fails at once, and every waiting caller is released.
void close_main_thread_calls();

}  // namespace kiv::gtk
