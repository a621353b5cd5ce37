/*
 * Holds one process-wide observer pointer that each crash point loads once, so test and call
 * agree.
 */
#include "store/crash_points.hpp"

#include <atomic>

namespace kiv {

namespace {
std::atomic<CrashPointObserver> observer{nullptr};
}

void set_crash_point_observer(CrashPointObserver new_observer) { observer = new_observer; }

void crash_point(std::string_view point) {
  if (const auto current = observer.load()) current(point);
}

}  // namespace kiv
