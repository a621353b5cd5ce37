/*
 * Computes where the store's files live by deriving each name from another path, and adds helpers
 * for account keys, random identifiers and existence tests. The snapshot path leads to the
 * database beside it, and the database path leads to its siblings and companions.
 */
#include "store/store_paths.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <system_error>

#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "store/store_json.hpp"

namespace kiv {

std::expected<std::filesystem::path, std::string> workspace_paths() {
  auto app_data = app_data_dir();
  if (!app_data) return std::unexpected(app_data.error());
  return *app_data / "workspace" / "workspace-snapshot.json";
}

std::filesystem::path conversation_database_path(const std::filesystem::path& snapshot_path) {
  return snapshot_path.parent_path() / "conversations.sqlite";
}

std::filesystem::path database_sibling(const std::filesystem::path& database, std::string_view suffix) {
  std::filesystem::path sibling = database;
  sibling.replace_extension(std::string("sqlite") + std::string(suffix));
  return sibling;
}

std::filesystem::path restore_marker_path(const std::filesystem::path& database) {
  return database_sibling(database, ".restore-pending");
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  return std::filesystem::path(path.native() + std::string(suffix));
}

// The empty key is reserved for a null account, so a blank kivUserId is refused instead of sharing
// that key.
std::expected<std::string, std::string> workspace_account_key(const Json& account) {
  if (account.is_null()) return std::string();
  const Json& id = member_or_null(account, "kivUserId");
  if (id.is_string()) {
    const auto trimmed = trim_white_space(id.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::unexpected(std::string("invalid workspace account"));
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system random source is unavailable: nothing the store does is safe then.
    throw std::system_error(std::make_error_code(std::errc::io_error), "random source unavailable");
  }
  // Puts version 4 in the high four bits and keeps the low four random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to the variant 10, so 0xFF becomes 0xBF and 0x00 becomes 0x80.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = lowercase_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// A status that cannot be read, for example for lack of permission, answers false just like
// absence.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace kiv
