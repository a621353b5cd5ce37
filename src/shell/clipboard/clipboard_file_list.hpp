#pragma once

// The files copied in a file manager: the CLIPBOARD selection's "text/uri-list" target.
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The local file paths of a URI list, in order: "file:" URIs whose host is empty or
// "localhost", percent-decoded; comment lines and every other URI are left out.
std::vector<std::string> file_paths_from_uri_list(std::string_view text);

// Reads the clipboard's URI list; call on the thread that runs GTK. No owner or no such
// target gives an empty list.
std::vector<std::string> read_clipboard_file_paths();

}  // namespace kiv
