/*
 * Picks a place for an exported conversation and writes it there as a file. A requested target is
 * used directly only when its canonical parent folder lies in the exports folder; otherwise the
 * save dialog is asked, and its answer, a path or a file URL, is turned into a local path. Both
 * routes end in the same write step, which settles the extension, refuses a symbolic link and
 * replaces the file atomically. The path reported back is the one written, including an added
 * extension.
 */
#include "store/conversation_export.hpp"

#include <system_error>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "platform/private_files.hpp"
#include "store/export_file_name.hpp"
#include "store/store_error.hpp"

namespace kiv {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX into one byte and copies other characters as they are, so a plus sign stays a
// plus. "%41" gives 4 * 16 + 1 = 65, the letter A; a cut-off "%4" or a non-hex "%G1" fails the
// whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

// Compares whole components rather than characters, so /data/exports-old is not inside
// /data/exports, while the root itself counts as inside. Both paths must already be canonical,
// because ".." would be compared like an ordinary name.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto part = path.begin();
  for (const auto& component : root) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

// The proposed name and starting folder of the dialog for a target that is not used directly.
SaveDialogRequest dialog_request(const ExportConversationSessionRequest& request, const std::optional<std::filesystem::path>& target) {
  SaveDialogRequest dialog{"Export conversation", "Markdown", {"md"}, {}, std::nullopt};
  if (target && target->has_filename() && !trim_white_space(decode_utf8_lossy(target->filename().native())).empty()) {
    dialog.file_name = decode_utf8_lossy(target->filename().native());
  } else {
    dialog.file_name = export_file_name_from_title(request.title, request.sessionId, unix_millis_now());
  }
  std::error_code error;
  // The error overload makes an unreadable folder count as no folder instead of throwing.
  if (target && target->has_parent_path() && std::filesystem::is_directory(target->parent_path(), error)) {
    dialog.start_folder = target->parent_path();
  }
  return dialog;
}

}  // namespace

std::optional<std::filesystem::path> resolve_export_target_path(const std::filesystem::path& target,
                                                                const std::filesystem::path& exports_dir) {
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!target.has_parent_path()) return std::nullopt;
  std::error_code error;
  // Only the parent is canonicalised, since the file itself may not exist yet. This resolves links
  // and "..", so a linked folder that leads out of the exports folder fails the containment check.
  const auto parent = std::filesystem::canonical(target.parent_path(), error);
  if (error) return std::nullopt;
  const auto exports = std::filesystem::canonical(exports_dir, error);
  if (error || !is_within(parent, exports)) return std::nullopt;
  return parent / name;
}

std::expected<std::filesystem::path, std::string> write_conversation_export(std::filesystem::path path,
                                                                            std::string_view content) {
  // "notes" becomes "notes.md", while "v1.2" keeps its name because ".2" counts as an extension.
  // This has to precede the link check, which must look at the final name.
  if (!path.filename().has_extension()) path += ".md";
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::symlink) {
    return std::unexpected("refusing to overwrite the symbolic link " + display_path(path));
  }
  // A temporary file renamed into place: a failed write never damages the file the
  // user is replacing.
  if (auto written = write_private_file_atomically(path, content); !written) {
    return std::unexpected("failed to write conversation export " + display_path(path) + ": " + written.error());
  }
  return path;
}

std::expected<std::filesystem::path, std::string> file_url_to_local_path(const std::string& answer) {
  constexpr std::string_view kScheme = "file://";
  if (!answer.starts_with("file:")) return std::filesystem::path(answer);
  if (!answer.starts_with(kScheme)) return store_error("URL is not a valid path");
  const std::string_view rest = std::string_view(answer).substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && host != "localhost")) {
    return store_error("URL is not a valid path");
  }
  auto decoded = percent_decode(rest.substr(slash));
  // A decoded %00 would cut the path short wherever it is passed on as a C string.
  if (!decoded || decoded->find('\0') != std::string::npos) return store_error("URL is not a valid path");
  return std::filesystem::path(*decoded);
}

std::expected<Json, std::string> export_conversation(const ExportConversationSessionRequest& request,
                                                     const std::filesystem::path& exports_dir,
                                                     SaveFileDialog* dialog) {
  std::optional<std::filesystem::path> target;
  if (request.targetPath) {
    const auto trimmed = trim_white_space(*request.targetPath);
    if (!trimmed.empty()) target = std::filesystem::path(std::string(trimmed));
  }
  std::optional<std::filesystem::path> chosen = target ? resolve_export_target_path(*target, exports_dir) : std::nullopt;
  // A target that does not resolve is no error: it goes to the dialog as a suggestion.
  if (!chosen) {
    const auto answer = dialog ? dialog->ask(dialog_request(request, target)) : std::nullopt;
    if (!answer) return store_error("the export dialog closed unexpectedly");
    if (!answer->chosen) return Json{{"cancelled", true}, {"ok", false}};
    auto local = file_url_to_local_path(*answer->chosen);
    if (!local) return std::unexpected("the chosen export path is invalid: " + local.error());
    chosen = std::move(*local);
  }
  auto written = write_conversation_export(*chosen, request.content);
  if (!written) return std::unexpected(written.error());
  return Json{{"ok", true}, {"path", display_path(*written)}};
}

}  // namespace kiv
