#pragma once

// One update operation (a check or an installation) at a time in the whole process.
#include <optional>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kUpdateAlreadyRunning = "A Kiv update operation is already running.";

// Held for the whole of one update operation; dropping it, on any way out of the
// operation, lets the next one start.
class UpdateOperationGuard {
 public:
  // The guard, or none while another operation holds it (nothing is changed then).
  static std::optional<UpdateOperationGuard> acquire();
  ~UpdateOperationGuard();
  UpdateOperationGuard(UpdateOperationGuard&& other) noexcept;
  UpdateOperationGuard& operator=(UpdateOperationGuard&&) = delete;
  UpdateOperationGuard(const UpdateOperationGuard&) = delete;

 private:
  UpdateOperationGuard() = default;
  bool held_ = true;
};

// Whether an update operation holds the guard now.
bool update_operation_running();

}  // namespace kiv
