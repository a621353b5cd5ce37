/*
 * Gives attachment tests a home folder of their own, with helpers that put content on disk, read
 * it back and wrap it as an import request. Content stays a plain string on the test's side, so
 * what was written can be compared with what is read. Binary mode in both directions keeps line
 * endings untranslated.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/file_skill_records.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// A temporary home whose attachment store lies at root().
class AttachmentStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return home_.root() / "home/.local/share/app.velmor.kiv/attachments"; }

  // Writes a file (and its folders) with the given content.
  static std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The size is taken from content itself, so length and bytes agree.
  static AttachmentImportRequest request(std::string id, std::string name, const std::string& content,
                                         std::optional<std::string> mime_type = std::nullopt) {
    return {std::move(id), std::move(name), std::move(mime_type), content.size(),
            std::vector<std::uint8_t>(content.begin(), content.end())};
  }

  ScopedTempHome home_;
};

}  // namespace kiv::testing
