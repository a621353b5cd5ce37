#pragma once

// Named points inside plugin operations where a test can make the step fail (by
// returning a text) or end abnormally (by throwing). Without an observer a point passes.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

using PluginFaultObserver = std::function<std::optional<std::string>(std::string_view point)>;

void set_plugin_fault_observer(PluginFaultObserver observer);

std::expected<void, std::string> plugin_fault_point(std::string_view point);

}  // namespace kiv
