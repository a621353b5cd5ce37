#pragma once

// A small After Effects panel folder for tests: the five panel files and two files below
// "host", one of them nested.
#include <filesystem>
#include <string>

namespace kiv::testing {

inline constexpr const char* kFixturePanelVersion = "2.4.1";

// Writes the panel into `folder` (created); the manifest names `bundle_id`.
void write_fixture_panel(const std::filesystem::path& folder, const std::string& bundle_id = "com.dorvane.bundle");

// Writes the panel where the program looks for its shipped copy below `resource_dir`.
std::filesystem::path write_shipped_panel(const std::filesystem::path& resource_dir);

void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace kiv::testing
