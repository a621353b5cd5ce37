#pragma once

// One host operation under the host lock, held for that operation only.
#include <mutex>

#include "harness/sidecar_supervisor.hpp"

namespace kiv {

template <class Operation>
auto with_host_locked(SidecarSupervisor& supervisor, Operation operation) {
  std::lock_guard lock(supervisor.host_mutex);
  return operation(supervisor.host);
}

}  // namespace kiv
