/*
 * Walks the attachment folder tree, either to total its files or to delete the id folders that are
 * no longer wanted. Both walks go through for_each_entry, which hands each entry and its
 * unfollowed status to a visitor. The two command bodies at the end take the store lock, resolve
 * the root and call the helpers above them, which take no lock themselves. Clearing collects its
 * targets first and deletes only after the whole scan has succeeded.
 */
#include "media/attachment_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "base/path_segment.hpp"
#include "base/unicode.hpp"
#include "media/attachment_store.hpp"
#include "platform/os_error.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_failure(const std::error_code& error) {
  return std::unexpected(os_error_text(error));
}

// Calls visit(path, status) for each entry of `dir` in listing order, reading the status
// without following links; stops at the first error, the visitor's or the listing's.
std::expected<void, std::string> for_each_entry(
    const fs::path& dir, const std::function<std::expected<void, std::string>(const fs::path&, fs::file_status)>& visit) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return os_failure(error);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return os_failure(error);
    const fs::file_status status = entries->symlink_status(error);
    if (error) return os_failure(error);
    if (auto visited = visit(entries->path(), status); !visited) return visited;
  }
  // A failed increment makes the iterator equal to the end and so leaves the loop; without this
  // check a listing cut short would pass as complete.
  if (error) return os_failure(error);
  return {};
}

}  // namespace

Json cache_stats_json(const AttachmentCacheStats& stats) {
  return Json{{"sizeBytes", stats.sizeBytes}, {"fileCount", stats.fileCount}};
}

std::expected<CacheDirState, std::string> inspect_attachment_cache_dir(const fs::path& dir) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(dir, error);
  // A missing path can set the error as well as the not_found type, so the type is tested first;
  // the other order would report an absent folder as a failure.
  if (status.type() == fs::file_type::not_found) return CacheDirState::absent;
  if (error) return os_failure(error);
  if (status.type() == fs::file_type::directory) return CacheDirState::present;
  return std::unexpected(std::string(kUnsafeCacheDirectory));
}

// Recurses with the same totals, so sums build up across levels: 10 bytes in a/x and 5 in a/b/y
// give sizeBytes 15 and fileCount 2, as folders are not counted. After an error, totals holds only
// a partial sum.
std::expected<void, std::string> measure_attachment_cache(const fs::path& dir, AttachmentCacheStats& totals,
                                                          LinkPolicy links) {
  return for_each_entry(dir, [&](const fs::path& path, fs::file_status status) -> std::expected<void, std::string> {
    if (status.type() == fs::file_type::symlink) {
      if (links == LinkPolicy::refuse) return std::unexpected(std::string(kLinkInCache));
      return {};
    }
    if (status.type() == fs::file_type::directory) return measure_attachment_cache(path, totals, links);
    // Whatever is neither a link nor a folder counts as a file. lstat keeps to the rule of not
    // following links.
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    totals.sizeBytes += static_cast<std::uint64_t>(info.st_size);
    totals.fileCount += 1;
    return {};
  });
}

std::expected<void, std::string> clear_attachment_cache_dir(const fs::path& root,
                                                            const std::vector<std::string>& keep_ids) {
  // Import stores the trimmed id, so the kept ids are compared trimmed too.
  std::vector<std::string> kept;
  // One bad id fails the call before the disk is touched; dropping it instead could let a folder
  // the caller meant to keep be deleted.
  for (const auto& id : keep_ids) {
    auto valid = validate_path_segment(id, kAttachmentIdLabel);
    if (!valid) return std::unexpected(valid.error());
    kept.push_back(std::move(*valid));
  }
  const auto state = inspect_attachment_cache_dir(root);
  if (!state) return std::unexpected(state.error());
  if (*state == CacheDirState::absent) return {};

  std::vector<fs::path> doomed;
  auto scanned = for_each_entry(root, [&](const fs::path& path, fs::file_status status) -> std::expected<void, std::string> {
    if (status.type() == fs::file_type::symlink) return std::unexpected(std::string(kLinkInCache));
    // Plain files directly under the root are left where they are.
    if (status.type() != fs::file_type::directory) return {};
    const std::string name = path.filename().native();
    if (!is_valid_utf8(name)) return std::unexpected(std::string(kInvalidAttachmentId));
    if (auto valid = validate_path_segment(name, kAttachmentIdLabel); !valid) return std::unexpected(valid.error());
    // With " a1 " to keep and folders a1 and b2, kept holds "a1", so a1 stays and b2 is marked. A
    // kept folder is not searched for links.
    if (std::ranges::find(kept, name) != kept.end()) return {};
    // The totals are thrown away: the walk runs for its refusal of links, so one at any depth
    // stops the clear before the first deletion.
    AttachmentCacheStats unused;
    if (auto measured = measure_attachment_cache(path, unused, LinkPolicy::refuse); !measured) return measured;
    doomed.push_back(path);
    return {};
  });
  if (!scanned) return scanned;

  // Deletions are not rolled back: if the second of three folders fails, the first is gone and the
  // third is untouched.
  for (const auto& folder : doomed) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return os_failure(error);
  }
  return {};
}

std::expected<AttachmentCacheStats, std::string> attachment_cache_stats() {
  auto guard = attachment_store_lock().lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const auto root = app_attachments_dir();
  if (!root) return std::unexpected(root.error());
  const auto state = inspect_attachment_cache_dir(*root);
  if (!state) return std::unexpected(state.error());
  AttachmentCacheStats totals;
  if (*state == CacheDirState::absent) return totals;
  // Links are left out of the totals here, so one link does not make the size unavailable as it
  // would stop a clear.
  if (auto measured = measure_attachment_cache(*root, totals, LinkPolicy::skip); !measured) {
    return std::unexpected(measured.error());
  }
  return totals;
}

std::expected<void, std::string> clear_attachment_cache(const std::vector<std::string>& keep_ids) {
  auto guard = attachment_store_lock().lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const auto root = app_attachments_dir();
  if (!root) return std::unexpected(root.error());
  return clear_attachment_cache_dir(*root, keep_ids);
}

}  // namespace kiv
