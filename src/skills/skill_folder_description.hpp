#pragma once

// Descriptions of delivered paths for the page: files with their size and pixel size,
// missing paths, and Skill folders with the facts of their SKILL.md.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "media/local_files.hpp"

namespace kiv {

// One path as the page sent it, already resolved by resolve_delivery_path; the Skills
// folder decides `installed` and `destinationExists`.
std::expected<DeliveryFileDescription, std::string> describe_skill_folder(
    std::string_view text, const std::filesystem::path& canonical, const std::filesystem::path& skills_folder);

// At most 200 paths, every one resolved before any is described; the first failure fails
// the whole call.
std::expected<std::vector<DeliveryFileDescription>, std::string> describe_delivery_files(
    const std::vector<std::filesystem::path>& roots, const std::vector<std::string>& paths,
    const std::filesystem::path& skills_folder);

}  // namespace kiv
