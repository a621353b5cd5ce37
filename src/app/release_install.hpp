#pragma once

// Installing a release: a gzip tar of the whole program folder replaces the program folder.
// The archive is unpacked into a staging folder beside the program folder, which then
// takes the program folder's place; the folder is never left half replaced.
#include <expected>
#include <filesystem>
#include <string>

namespace kiv {

// Unpacks `archive` and swaps it in for `program_folder`. The archive may hold only
// regular files and folders with relative names (no "..", no links, devices or set-id
// bits) and must hold `executable_name` at its top. Any failure leaves the program folder
// as it was and removes the staging folder; the reason is then returned.
std::expected<void, std::string> install_release_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& program_folder,
                                                         const std::string& executable_name);

}  // namespace kiv
