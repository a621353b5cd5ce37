#pragma once

// The per-user files' view of the open After Effects project, read from the Kiv Runtime.
// Each call blocks its thread (a blocking-pool worker) while the read runs on the
// asynchronous runtime.
#include <memory>

#include "files/ae_project.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {

class RuntimeAeProjectSource : public AeProjectSource {
 public:
  explicit RuntimeAeProjectSource(std::shared_ptr<RuntimeSidecar> sidecar) : sidecar_(std::move(sidecar)) {}
  std::expected<Json, std::string> read_project_info() override;
  std::optional<Json> project_value_for_tracking() override;

 private:
  std::shared_ptr<RuntimeSidecar> sidecar_;
};

}  // namespace kiv
