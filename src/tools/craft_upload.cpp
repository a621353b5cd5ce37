/*
 * Uploads the candidates that have been neither accepted nor refused yet. sync_craft_candidates
 * checks account and token, builds the client, takes the upload lock and only then loads the
 * account's file; UploadRun sends the pending records batch by batch and hands each outcome back
 * to the store. A batch refused for good is split into single records, so one bad record does not
 * hold back its neighbours, while any other failure ends the run and leaves the unsent records
 * pending for a later one.
 */
#include "tools/craft_upload.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_request.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "runtime/notifier.hpp"
#include "tools/craft_store.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

AsyncLock& craft_upload_lock() {
  static AsyncLock lock;
  return lock;
}

// A record that is not an object counts as unset, so it is treated as pending rather than skipped.
bool is_unset(const Json& record, std::string_view key) {
  if (!record.is_object()) return true;
  const auto found = record.find(key);
  return found == record.end() || found->is_null();
}

struct UploadRun {
  AppHandle app;
  fs::path root;
  std::string account;
  BackendClient client;

  // The HTTP call blocks, so it runs on the pool. The job captures this, which means the UploadRun
  // must outlive the await; flatten_pool_result folds a pool failure and a request failure into
  // one error.
  asio::awaitable<std::expected<Json, std::string>> post(std::vector<Json> records) {
    auto job = run_on_blocking_pool(app.blocking_pool(), [this, records = std::move(records)] {
      return post_craft_candidates(client, records);
    });
    co_return flatten_pool_result(co_await std::move(job));
  }

  // A batch refused for good: each record again on its own.
  asio::awaitable<std::expected<void, std::string>> send_one_by_one(std::vector<Json> batch) {
    for (const auto& record : batch) {
      auto sending = post({record});
      auto reply = co_await std::move(sending);
      std::expected<void, std::string> marked;
      if (reply) {
        marked = mark_craft_candidates_synced(root, account, {record}, *reply);
      } else if (candidate_status_field(reply.error())) {
        // Refused even on its own: the refusal is recorded for this record and the loop moves on
        // to the next.
        marked = record_craft_sync_error(root, account, record);
      } else {
        co_return std::unexpected(std::move(reply.error()));
      }
      if (!marked) co_return marked;
    }
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> send(std::vector<Json> pending) {
    for (std::size_t start = 0; start < pending.size(); start += kCraftUploadBatch) {
      // The last batch may be short: 120 pending records go out as 50, 50 and 20.
      const auto end = pending.begin() + static_cast<std::ptrdiff_t>(std::min(start + kCraftUploadBatch, pending.size()));
      const std::vector<Json> batch(pending.begin() + static_cast<std::ptrdiff_t>(start), end);
      auto sending = post(batch);
      auto reply = co_await std::move(sending);
      if (reply) {
        if (auto marked = mark_craft_candidates_synced(root, account, batch, *reply); !marked) co_return marked;
        continue;
      }
      if (!candidate_status_field(reply.error())) co_return std::unexpected(std::move(reply.error()));
      auto resend = send_one_by_one(batch);
      if (auto sent = co_await std::move(resend); !sent) co_return sent;
    }
    co_return std::expected<void, std::string>{};
  }
};

}  // namespace

std::vector<Json> unsynced_craft_candidates(const std::vector<Json>& records) {
  std::vector<Json> pending;
  for (const auto& record : records) {
    if (is_unset(record, "syncedAt") && is_unset(record, "syncError")) pending.push_back(record);
  }
  return pending;
}

std::expected<Json, std::string> post_craft_candidates(const BackendClient& client, const std::vector<Json>& records) {
  Json candidates = Json::array();
  for (const auto& record : records) candidates.push_back(candidate_for_upload(record));
  return backend_post_json(client, "/api/craft/candidates", Json{{"candidates", std::move(candidates)}});
}

asio::awaitable<std::expected<void, std::string>> sync_craft_candidates(AppHandle app, std::string account_id,
                                                                        BackendCommandConfig config,
                                                                        BackendClientOptions options) {
  using Result = std::expected<void, std::string>;
  if (account_id == "__local__") co_return Result{};
  if (!config.authorizationToken || trim_white_space(*config.authorizationToken).empty()) co_return Result{};
  auto root = kiv_files_system_root(app);
  if (!root) co_return std::unexpected(std::move(root.error()));
  auto client = build_backend_client(std::move(config), options);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto locking = craft_upload_lock().lock();
  co_await std::move(locking);
  // Releases the lock on each way out, and is declared only once the lock is held, so an earlier
  // return does not unlock it.
  struct Unlock {
    ~Unlock() { craft_upload_lock().unlock(); }
  } unlock;
  // Read under the lock: a run that had to wait sees the marks of the one before it and does not
  // send the same records twice.
  auto records = load_craft_candidates(*root, account_id);
  if (!records) co_return std::unexpected(std::move(records.error()));
  UploadRun run{app, *root, account_id, std::move(*client)};
  auto pending = unsynced_craft_candidates(*records);
  auto sending = run.send(std::move(pending));
  co_return co_await std::move(sending);
}

}  // namespace kiv
