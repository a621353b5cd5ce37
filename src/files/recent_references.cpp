/*
 * Stores one JSON array of reference objects per account and reads it back, with failures returned
 * as text. The two functions that take a root directory do the path, file and format work; the two
 * that take the shared state run them inside with_files_state with its system root. Element and
 * size limits apply on writing, while reading checks just that the document is an array, so a file
 * changed by other means can hold more.
 */
#include "files/recent_references.hpp"

#include "files/account_paths.hpp"
#include "files/file_io.hpp"
#include "platform/private_files.hpp"
#include "records/decode_error.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// The refusal text in write_recent_references_file spells out both limits, so change it together
// with them; 131,072 bytes is 128 * 1024.
constexpr std::size_t kMaxReferences = 20;
constexpr std::size_t kMaxBytes = 131'072;

}  // namespace

std::expected<fs::path, std::string> recent_references_path(const fs::path& root, std::string_view account_id) {
  return account_path(root, account_id, "recent-refs.json");
}

std::expected<Json, std::string> read_recent_references_file(const fs::path& root, std::string_view account_id) {
  const auto path = recent_references_path(root, account_id);
  if (!path) return std::unexpected(path.error());
  const auto bytes = read_file_if_exists(*path);
  if (!bytes) return std::unexpected(bytes.error());
  // The outer expected reports a failed read, the inner optional a file that does not exist; the
  // second is an ordinary empty list.
  if (!*bytes) return Json::array();
  auto value = parse_json_document(**bytes);
  if (!value) return value;
  if (!value->is_array()) return std::unexpected(records::invalid_type(*value, "a sequence"));
  return value;
}

std::expected<void, std::string> write_recent_references_file(const fs::path& root, std::string_view account_id,
                                                              const Json& references) {
  const auto path = recent_references_path(root, account_id);
  if (!path) return std::unexpected(path.error());
  // The same compact text is measured and written, so the byte limit holds for the file itself.
  const std::string serialized = references.dump();
  // A non-array starts the flag at false and no element can raise it again; an empty array keeps
  // it true and is stored as [].
  bool all_objects = references.is_array();
  for (const auto& element : references) all_objects = all_objects && element.is_object();
  if (!all_objects || references.size() > kMaxReferences || serialized.size() > kMaxBytes) {
    return std::unexpected("Expected at most 20 reference objects within 128 KiB");
  }
  const fs::path folder = path->parent_path();
  if (folder.empty()) return std::unexpected("Missing account directory");
  if (auto ensured = ensure_private_dir(folder); !ensured) return ensured;
  return write_private_file_atomically(*path, serialized);
}

std::expected<Json, std::string> read_recent_references(const std::shared_ptr<KivFilesState>& state,
                                                        std::string_view account_id) {
  return with_files_state(
      state, [&](KivFilesState& locked) { return read_recent_references_file(locked.system_root, account_id); });
}

std::expected<Json, std::string> write_recent_references(const std::shared_ptr<KivFilesState>& state,
                                                         std::string_view account_id, const Json& references) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    if (auto written = write_recent_references_file(locked.system_root, account_id, references); !written) {
      return std::unexpected(written.error());
    }
    return Json(nullptr);
  });
}

}  // namespace kiv
