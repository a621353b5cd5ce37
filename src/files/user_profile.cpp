/*
 * Keeps each account's profile text in a JSON file and returns it in normalized form. A write
 * validates the new record, requires that the present file can be read, replaces it and reads the
 * result back, so the caller gets what is now stored. The functions that take the shared state
 * wrap this in with_files_state; the saving one can also compare with the text the caller last
 * saw, and it announces a successful change.
 */
#include "files/user_profile.hpp"

#include "files/account_paths.hpp"
#include "files/file_io.hpp"
#include "files/profile_document.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> account_profile_path(const fs::path& root, std::string_view account_id) {
  return account_path(root, account_id, "profile.json");
}

std::expected<Json, std::string> read_user_profile_file(const fs::path& root, std::string_view account_id) {
  const auto path = account_profile_path(root, account_id);
  if (!path) return std::unexpected(path.error());
  const auto info = stat_if_exists(*path);
  if (!info) return std::unexpected(info.error());
  if (!*info) return empty_user_profile();
  // The size is tested before the contents are loaded, so an oversized file costs no large read. A
  // file of exactly 65,536 bytes passes, one byte more is refused.
  if (static_cast<std::size_t>((*info)->st_size) > kProfileFileLimit) {
    return std::unexpected("User profile exceeds 64 KiB");
  }
  const auto bytes = read_file_if_exists(*path);
  if (!bytes) return std::unexpected(bytes.error());
  // The file can disappear between the stat and the read, which again counts as the empty profile.
  if (!*bytes) return empty_user_profile();
  auto value = parse_json_document(**bytes);
  if (!value) return value;
  return normalize_user_profile(std::move(*value));
}

std::expected<Json, std::string> write_user_profile_file(const fs::path& root, std::string_view account_id,
                                                         std::string_view new_text) {
  const auto path = account_profile_path(root, account_id);
  if (!path) return std::unexpected(path.error());
  const Json record{{"text", new_text}};
  // Validation comes first, so a refused text touches neither the directory nor the file.
  if (auto valid = validate_user_profile(record); !valid) return std::unexpected(valid.error());
  // A stored file that cannot be read as a profile is never overwritten here.
  if (auto current = read_user_profile_file(root, account_id); !current) return current;
  if (auto ensured = ensure_private_dir(path->parent_path()); !ensured) return std::unexpected(ensured.error());
  if (auto written = write_private_file_atomically(*path, record.dump(2)); !written) {
    return std::unexpected(written.error());
  }
  return read_user_profile_file(root, account_id);
}

std::expected<Json, std::string> read_user_profile(const std::shared_ptr<KivFilesState>& state,
                                                   std::string_view account_id) {
  return with_files_state(
      state, [&](KivFilesState& locked) { return read_user_profile_file(locked.system_root, account_id); });
}

std::expected<Json, std::string> write_user_profile(const std::shared_ptr<KivFilesState>& state,
                                                    std::string_view account_id, std::string_view text,
                                                    const std::optional<std::string>& expected,
                                                    const EmitMemoryChanged& emit) {
  auto written = with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    // Comparison and write share one with_files_state call; in separate calls another save could
    // land between them and be overwritten. Without an expected text no comparison is made.
    if (expected) {
      const auto current = read_user_profile_file(locked.system_root, account_id);
      if (!current) return current;
      if ((*current)["text"].get_ref<const std::string&>() != *expected) {
        return std::unexpected("Profile changed; reload before saving");
      }
    }
    return write_user_profile_file(locked.system_root, account_id, text);
  });
  // Sent after with_files_state has returned and just for a successful write, so a refused save
  // announces nothing.
  if (written) emit_memory_changed(emit, memory_changed_payload(account_id));
  return written;
}

}  // namespace kiv
