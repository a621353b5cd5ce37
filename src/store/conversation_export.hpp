#pragma once

// Writing a conversation the page composed as Markdown: into the exports folder when
// the caller names a file there, else where the user picks in a save dialog.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

struct SaveDialogRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;
  std::string file_name;
  std::optional<std::filesystem::path> start_folder;
};

// The window shell's save dialog, registered with the application by the shell.
class SaveFileDialog {
 public:
  // The user's choice: a path or a file URL, or none when the user cancelled.
  struct Answer {
    std::optional<std::string> chosen;
  };
  virtual ~SaveFileDialog() = default;
  // Shows the dialog and waits until it is closed; no answer when the dialog could not
  // run or went away without one.
  virtual std::optional<Answer> ask(const SaveDialogRequest& request) = 0;
};

// {"ok": true, "path"} after a write, {"ok": false, "cancelled": true} after a cancelled
// dialog. A missing dialog counts as one that closed without an answer.
std::expected<Json, std::string> export_conversation(const ExportConversationSessionRequest& request,
                                                     const std::filesystem::path& exports_dir,
                                                     SaveFileDialog* dialog);

// The target as a file inside the exports folder (or below it), canonical, else none.
std::optional<std::filesystem::path> resolve_export_target_path(const std::filesystem::path& target,
                                                                const std::filesystem::path& exports_dir);

// Writes the content beside the target and renames it into place; a target that is a
// link is refused. A name without extension gets ".md".
std::expected<std::filesystem::path, std::string> write_conversation_export(std::filesystem::path path,
                                                                            std::string_view content);

// A dialog's answer as a local path: a path stays as it is, a file URL with an empty or
// "localhost" host is decoded; anything else is "URL is not a valid path".
std::expected<std::filesystem::path, std::string> file_url_to_local_path(const std::string& answer);

}  // namespace kiv
