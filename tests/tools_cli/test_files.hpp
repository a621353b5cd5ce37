#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::testing {

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Runs a helper program (ImageMagick and the like) and fails the test when
// it does not succeed; gives its standard output.
std::string run_helper(const std::vector<std::string>& argv);

// The text of a JSON string literal: quotes and backslashes escaped.
std::string json_quoted(const std::string& text);

// The whole line of a recoverable tool error.
std::string error_line(const std::string& code, const std::string& message);

}  // namespace kiv::testing
