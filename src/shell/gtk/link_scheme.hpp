#pragma once

// The `kiv` link scheme on the desktop: a .desktop entry that handles x-scheme-handler/kiv,
// and the links a start was given.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::gtk {

// Writes (again, on every start) the desktop entry that opens `kiv` links with this program
// and makes it the default handler through xdg-mime when that tool is present.
std::expected<void, std::string> register_link_scheme(const std::filesystem::path& executable);

// The desktop entry's text for the program.
std::string desktop_entry(const std::filesystem::path& executable);

// The arguments after the program path that are `kiv` links, in order.
std::vector<std::string> kiv_links_in(const std::vector<std::string>& arguments);

}  // namespace kiv::gtk
