#pragma once

// What kind of delivery a file is, from its extension, and which files the program will
// not hand to the system's default application.
#include <filesystem>
#include <string>

namespace kiv {

// "image", "video", "audio", "project", "script", "expression" or "other".
std::string delivery_asset_kind(const std::filesystem::path& path);

// True for the extensions of programs and scripts on the two desktop systems.
bool is_executable_extension(const std::filesystem::path& path);

// is_executable_extension, and on Linux also a file with any execute bit or a ".desktop"
// launcher: either would run code through the default handler.
bool refuses_default_opening(const std::filesystem::path& path);

}  // namespace kiv
