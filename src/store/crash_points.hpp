#pragma once

// Named points between the file steps of a restore and its roll-back. Tests install an
// observer that ends the process at one of them to prove that every interruption is
// repaired by the next opening; without an observer a point does nothing.
#include <string_view>

namespace kiv {

using CrashPointObserver = void (*)(std::string_view point);

void set_crash_point_observer(CrashPointObserver observer);

void crash_point(std::string_view point);

}  // namespace kiv
