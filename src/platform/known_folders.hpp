#pragma once

// The user's folders, resolved afresh on each call from the environment.
#include <expected>
#include <filesystem>
#include <string>

namespace kiv {

// The user's profile folder: USERPROFILE when set, else HOME.
std::expected<std::filesystem::path, std::string> user_profile_dir();

// The roaming application data base: APPDATA when set, else XDG_CONFIG_HOME, else ~/.config.
std::expected<std::filesystem::path, std::string> roaming_app_data_base();

// The application data folder: $XDG_DATA_HOME/app.velmor.kiv (default
// ~/.local/share/app.velmor.kiv). Failure: "failed to resolve Kiv app data directory: " + cause.
std::expected<std::filesystem::path, std::string> app_data_dir();

// <app data>/logs.
std::expected<std::filesystem::path, std::string> app_log_dir();

// <app data>/exports, created with its parents.
std::expected<std::filesystem::path, std::string> app_exports_dir();

}  // namespace kiv
