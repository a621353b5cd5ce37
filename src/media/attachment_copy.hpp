#pragma once

// Deletes a composer attachment's local copy on the blocking worker pool. Header-only so
// that the media commands and the agent's media handling share one copy; a caller links
// kiv_media.
#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/blocking_pool.hpp"
#include "base/json.hpp"
#include "media/attachment_store.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

using RemoveAttachmentCopy = std::function<std::expected<Json, std::string>(std::string_view local_path)>;

// {"deleted": true|false} from the store, its error text unchanged, or
// "background task failed: " and the cause when the worker task itself fails. Tests pass
// their own removal to reach that last case.
inline asio::awaitable<std::expected<Json, std::string>> delete_attachment_copy(
    AppHandle app, DeleteAttachmentRequest request, RemoveAttachmentCopy remove = remove_attachment_copy) {
  auto outcome = co_await run_on_blocking_pool(app.blocking_pool(), [&] { return remove(request.localPath); });
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace kiv
