#pragma once

// Sends an account's pending craft candidates to the backend in batches of 50 and records
// how the backend took each one. Runs never overlap: one process-wide asynchronous lock
// is held for a whole run, network waits included.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::size_t kCraftUploadBatch = 50;

// Records whose syncedAt and syncError are both absent or null, in file order.
std::vector<Json> unsynced_craft_candidates(const std::vector<Json>& records);

// One POST /api/craft/candidates with {candidates}. Blocking.
std::expected<Json, std::string> post_craft_candidates(const BackendClient& client, const std::vector<Json>& records);

// Null when finished or when there was nothing to do, else the error text.
asio::awaitable<std::expected<void, std::string>> sync_craft_candidates(AppHandle app, std::string account_id,
                                                                        BackendCommandConfig config,
                                                                        BackendClientOptions options = {});

}  // namespace kiv
