#pragma once

// Delivered files the page shows: the folders they may lie in, the one rule every path
// from the page passes, the description record, the expression read and the opening.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::size_t kMaxDescribedDeliveryFiles = 200;
// A core run without a window shell (tests) has no opener.
inline constexpr std::string_view kNoWindowShell = "this core has no window shell to open files";
inline constexpr std::uint64_t kMaxExpressionBytes = 1'048'576;
inline constexpr std::string_view kTooManyDeliveryFiles = "At most 200 delivery files may be described.";

struct DeliveryFileDescription {
  std::string path;  // as the page sent it
  bool exists = false;
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string kind;
  // Skill folders only; left out of the JSON when absent.
  std::optional<std::string> skill_id;
  std::optional<std::string> display_name;
  std::optional<std::string> summary;
  std::optional<std::string> cover_path;
  std::optional<bool> has_report;
  std::optional<bool> installed;
  std::optional<bool> destination_exists;
};

Json delivery_description_json(const DeliveryFileDescription& description);

// media_roots for the project folder, the user's Skills folder and the current project's
// "skills" folder. A project folder given (even empty) must be an absolute, existing,
// unlinked folder that is neither too broad nor around the home folder.
std::expected<std::vector<std::filesystem::path>, std::string> delivery_allowed_roots(
    const AppHandle& app, const std::optional<std::string>& project_directory);

// The canonical path of an absolute, traversal-free, unlinked path strictly inside a root;
// missing files pass.
std::expected<std::filesystem::path, std::string> resolve_delivery_path(const std::vector<std::filesystem::path>& roots,
                                                                        std::string_view path);

// resolve_delivery_path, which must name an existing regular file.
std::expected<std::filesystem::path, std::string> resolve_delivery_file(const std::vector<std::filesystem::path>& roots,
                                                                        std::string_view path);

// The UTF-8 text of a ".txt" delivery of at most 1 MiB.
std::expected<std::string, std::string> read_delivery_expression(const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view path);

// Hands a delivered file to the system's default application, refusing programs and
// launchers.
std::expected<void, std::string> open_delivery_file(ShellPort& shell, const std::vector<std::filesystem::path>& roots,
                                                    std::string_view path);

}  // namespace kiv
