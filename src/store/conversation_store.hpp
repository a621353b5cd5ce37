#pragma once

// The process-wide state of the conversation store and the legacy workspace files: the
// locks that serialise every operation on them, and the idle connection that keeps the
// database's log index between operations. One instance lives for the whole
// process (managed by the application); every store operation is handed it.
#include <filesystem>
#include <vector>

#include "base/poisonable_mutex.hpp"
#include "store/log_index_keeper.hpp"

namespace kiv {

struct ConversationStore {
  // Over conversations.sqlite and every copy, marker and recovery folder beside it.
  PoisonableMutex store_lock;
  // Guarded by store_lock.
  LogIndexKeeper log_index_keeper;
  // Over workspace-index.json, the session bodies and the single-file snapshot; taken
  // after store_lock when both are held.
  PoisonableMutex workspace_files_lock;
  // Index paths beside which a single-file snapshot was moved to its backup name during
  // this run; such a backup is kept until a later run. Guarded by its own lock, taken
  // only inside workspace_files_lock.
  PoisonableMutex backed_up_indexes_lock;
  std::vector<std::filesystem::path> backed_up_workspace_indexes;
};

}  // namespace kiv
