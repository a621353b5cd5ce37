/*
 * Joins an account's folder and a relative path, passing on the error of whichever check refuses
 * first.
 */
#include "files/account_paths.hpp"

#include "base/path_segment.hpp"
#include "platform/private_files.hpp"

namespace kiv {

std::expected<std::filesystem::path, std::string> account_path(const std::filesystem::path& root,
                                                               std::string_view account_id, std::string_view relative) {
  auto id = validate_path_segment(account_id, "accountId");
  if (!id) return std::unexpected(id.error());
  std::filesystem::path path = root / "accounts" / *id / relative;
  // Checked after the join, so the check sees the relative part too.
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  return path;
}

}  // namespace kiv
