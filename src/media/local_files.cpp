/*
 * Decides which delivered files the page may have read or opened, and does both.
 * delivery_allowed_roots builds the list of folders, resolve_delivery_path holds a path against
 * it, and resolve_delivery_file adds the demand for a regular file. Reading and opening both start
 * from that last step and go on with the canonical path it returns, not with the text the page
 * sent. No state is kept between calls, and errors are texts handed up to the caller.
 */
#include "media/local_files.hpp"

#include <sys/stat.h>

#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "files/file_io.hpp"
#include "media/delivery_kind.hpp"
#include "media/media_roots.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/path_policy.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidProjectDirectory = "Invalid project directory.";
constexpr std::string_view kNotAbsolute = "Delivery paths must be absolute without traversal.";
constexpr std::string_view kOutsideRoots = "Delivery path is outside the allowed Kiv media folders.";
constexpr std::string_view kNotExistingFile = "Delivery path must be an existing regular file.";
constexpr std::string_view kNotExpression = "Expected an expression text file.";
constexpr std::string_view kExpressionTooLarge = "Expression file is too large.";
constexpr std::string_view kCannotOpen = "This file type cannot be opened from Kiv.";

// An absent value is written as null, so the key is there either way.
template <class T>
void put_optional(Json& object, const char* key, const std::optional<T>& value) {
  object[key] = value ? Json(*value) : Json(nullptr);
}

// Works on the text as sent, untrimmed, and reports the first test that fails. The link test has
// to see this text, because canonical() resolves links and would hide them.
std::expected<void, std::string> check_project_directory(const std::string& text) {
  if (auto refused = refuse_linked_path(text); !refused) return refused;
  const auto home = user_profile_dir();
  if (!home) return std::unexpected(home.error());
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(text), error);
  if (error) return std::unexpected(os_error_text(error));
  // Absoluteness is asked of the text: canonical() makes a relative path absolute, so its result
  // would always pass.
  if (!fs::path(text).is_absolute() || !fs::is_directory(canonical, error) ||
      path_component_check(canonical, *home)) {
    return std::unexpected(std::string(kInvalidProjectDirectory));
  }
  return {};
}

}  // namespace

Json delivery_description_json(const DeliveryFileDescription& description) {
  Json object = {{"path", description.path}, {"exists", description.exists}, {"kind", description.kind}};
  put_optional(object, "size", description.size);
  put_optional(object, "width", description.width);
  put_optional(object, "height", description.height);
  // From here on a key appears only with its value: has_report holding false gives "hasReport":
  // false, an empty one gives no key.
  if (description.skill_id) object["skillId"] = *description.skill_id;
  if (description.display_name) object["displayName"] = *description.display_name;
  if (description.summary) object["summary"] = *description.summary;
  if (description.cover_path) object["coverPath"] = *description.cover_path;
  if (description.has_report) object["hasReport"] = *description.has_report;
  if (description.installed) object["installed"] = *description.installed;
  if (description.destination_exists) object["destinationExists"] = *description.destination_exists;
  return object;
}

std::expected<std::vector<fs::path>, std::string> delivery_allowed_roots(
    const AppHandle& app, const std::optional<std::string>& project_directory) {
  // Checked before the list is built, so that a refused project folder ends the call instead of
  // yielding roots that include it.
  if (project_directory) {
    if (auto checked = check_project_directory(*project_directory); !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto roots = media_roots(project_directory);
  const auto skills = kiv_user_skills_dir(app);
  if (!skills) return std::unexpected(skills.error());
  roots.push_back(*skills);
  const auto project_root = current_project_root(app);
  if (!project_root) return std::unexpected(project_root.error());
  roots.push_back(*project_root / "skills");
  return roots;
}

std::expected<fs::path, std::string> resolve_delivery_path(const std::vector<fs::path>& roots, std::string_view path) {
  const fs::path given(path);
  // Parent components are refused, not folded away: /m/generated/../generated/a.png fails although
  // it names a file inside a root.
  if (!given.is_absolute() || has_parent_component(given)) return std::unexpected(std::string(kNotAbsolute));
  if (auto refused = refuse_linked_path(given); !refused) return std::unexpected(refused.error());
  auto canonical = normalize_tool_path(given);
  if (!canonical) return std::unexpected(canonical.error().message);
  // The order of the roots does not change the result, since whichever root matches, the same
  // canonical path is returned.
  for (const auto& root : roots) {
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    // A root that cannot be resolved, such as a "skills" folder not yet created, matches nothing
    // and is no error.
    if (error) continue;
    // A root does not contain itself, but the search goes on: with the roots /p/kiv-snapshots and
    // /p, the path /p/kiv-snapshots is passed over for the first and can still match the second.
    if (path_components(*canonical) == path_components(canonical_root)) continue;
    if (path_has_prefix(*canonical, canonical_root)) return *canonical;
  }
  return std::unexpected(std::string(kOutsideRoots));
}

std::expected<fs::path, std::string> resolve_delivery_file(const std::vector<fs::path>& roots, std::string_view path) {
  auto canonical = resolve_delivery_path(roots, path);
  if (!canonical) return canonical;
  struct stat info {};
  // Missing files and folders, which resolve_delivery_path lets through, stop here. lstat does not
  // follow a link in the last component, so a link put there after the earlier test fails as well.
  if (::lstat(canonical->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(std::string(kNotExistingFile));
  }
  return canonical;
}

std::expected<std::string, std::string> read_delivery_expression(const std::vector<fs::path>& roots,
                                                                 std::string_view path) {
  const auto file = resolve_delivery_file(roots, path);
  if (!file) return std::unexpected(file.error());
  // The kind is judged from the path before any content is read.
  if (delivery_asset_kind(*file) != "expression") return std::unexpected(std::string(kNotExpression));
  auto text = read_regular_file_prefix(*file, kMaxExpressionBytes, kNotExistingFile);
  if (!text) return text;
  // An over-long file shows itself by a text longer than the limit; exactly 1,048,576 bytes still
  // pass. This comes before the UTF-8 test because a text cut off inside a character would be
  // reported as badly encoded instead of too large.
  if (text->size() > kMaxExpressionBytes) return std::unexpected(std::string(kExpressionTooLarge));
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, std::string> open_delivery_file(ShellPort& shell, const std::vector<fs::path>& roots,
                                                    std::string_view path) {
  const auto file = resolve_delivery_file(roots, path);
  if (!file) return std::unexpected(file.error());
  // Judged on the canonical path, the one the shell is then given, so the refusal and the opening
  // concern the same file name.
  if (refuses_default_opening(*file)) return std::unexpected(std::string(kCannotOpen));
  return shell.open_with_default_application(display_path(*file));
}

}  // namespace kiv
