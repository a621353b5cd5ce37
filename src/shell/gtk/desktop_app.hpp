#pragma once

// The desktop program: start-up in its fixed order, the event loop and the exit path.
#include <functional>
#include <string>

#include "context/embedded_assets.hpp"

namespace kiv::gtk {

struct DesktopOptions {
  // Script evaluated in a window's page after each load; none in the delivered program.
  std::function<std::string(const std::string& label)> page_loaded_script;
};

int run_desktop(int argc, char** argv, const EmbeddedPageAssets& assets, DesktopOptions options = {});

}  // namespace kiv::gtk
