#pragma once

// The files copied in a file manager: the CLIPBOARD selection's "text/uri-list" target.
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The local file paths of a URI list, in order: "file:" URIs whose host is empty or
// "localhost", percent-decoded; comment lines and every other URI are left out.
std::vector<std::string> file_paths_from_uri_list(std::string_view text);

// GTK is opened on first use, so a program that only reads the clipboard now and then
// (the development host) does not load the toolkit at start-up; in the desktop program it
// is the toolkit already running.

// Opens GTK and initialises it on the calling thread, which then runs GTK; false when GTK
// is missing or no display can be opened.
bool start_clipboard_toolkit();

// Reads the clipboard's URI list; call on the thread that runs GTK. No owner, no such
// target or no GTK gives an empty list.
std::vector<std::string> read_clipboard_file_paths();

}  // namespace kiv
