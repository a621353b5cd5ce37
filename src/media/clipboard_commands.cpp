/*
 * Offers the shell's clipboard files to the page, as a list of entries and as the bytes of one
 * file. Each call asks the shell for its list again, so a read is checked against the clipboard as
 * it is then, not as it was when listed.
 */
#include "media/clipboard_commands.hpp"

#include "media/clipboard_files.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

// The shell's clipboard list; a core without a window shell has no clipboard.
std::vector<std::string> clipboard_paths(const AppHandle& app) {
  return app.shell() != nullptr ? app.shell()->clipboard_file_paths() : std::vector<std::string>{};
}

}  // namespace

Json byte_list_json(std::string_view bytes) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(bytes.size());
  // Without the cast a byte such as 0xFF would become -1 where char is signed; with it the list
  // holds 255.
  for (const char byte : bytes) list.push_back(static_cast<unsigned char>(byte));
  return list;
}

void register_clipboard_commands(CommandRegistry& registry) {
  registry.define_blocking("clipboard_files", [](AppHandle& app, const Json&) -> CommandResult {
    Json entries = Json::array();
    for (const auto& path : clipboard_paths(app)) {
      auto entry = describe_clipboard_path(path);
      // One path that can't be described fails the whole list; no partial list is returned.
      if (!entry) return command_error(std::move(entry.error()));
      entries.push_back(clipboard_entry_json(*entry));
    }
    return entries;
  });
  registry.define_blocking("read_clipboard_file", [](AppHandle& app, const Json& args) -> CommandResult {
    auto path = records::decode_argument<std::string>(args, "read_clipboard_file", "path");
    if (!path) return command_error(std::move(path.error()));
    auto bytes = read_clipboard_file_bytes(clipboard_paths(app), *path);
    if (!bytes) return command_error(std::move(bytes.error()));
    return byte_list_json(*bytes);
  });
}

}  // namespace kiv
