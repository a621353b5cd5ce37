/*
 * Builds skill folders on disk, sends requests about them to the command-line tool and composes
 * the JSON expected back. A test adds its skills, then calls run or run_with, and compares the
 * output with a line built around ExpectedSkill::json. That comparison is by text, so key order
 * and escaping here have to match the tool's output byte for byte.
 */
#include "skill_fixture.hpp"

#include <openssl/evp.h>

#include "test_files.hpp"

namespace kiv::testing {

SkillFixture::SkillFixture() {
  std::filesystem::create_directories(resources());
  std::filesystem::create_directories(app_data());
}

std::filesystem::path SkillFixture::add_skill(const std::filesystem::path& skills_root, const std::string& folder,
                                              const std::string& markdown) const {
  const auto skill_dir = skills_root / folder;
  // No folder is made here, so write_file has to create the missing ones.
  write_file(skill_dir / "SKILL.md", markdown);
  return skill_dir;
}

std::filesystem::path SkillFixture::add_skill(const std::string& folder, const std::string& markdown) const {
  return add_skill(resources() / "KivSkills", folder, markdown);
}

std::string SkillFixture::request_folders() const {
  return R"("resourceDir":)" + json_quoted(resources().string()) + R"(,"appDataDir":)" +
         json_quoted(app_data().string());
}

CliRun SkillFixture::run(const std::string& tool, const std::string& arguments, const std::string& extra) const {
  // A non-empty extra takes the place of both folders, so a test that passes just one leaves the
  // other to the tool's default.
  const std::string folders = extra.empty() ? request_folders() : extra;
  return run_with(R"({"tool":")" + tool + R"(","args":)" + arguments + "," + folders + "}", {});
}

CliRun SkillFixture::run_with(const std::string& request, const CliOptions& options) const {
  return run_tools_cli(request, options);
}

// block_lines must end with a line feed, or the closing fence would not start a line of its own.
std::string skill_markdown(const std::string& name, const std::string& block_lines) {
  return "---\nname: " + name + "\n---\n# " + name + "\n```kiv\n" + block_lines + "```\nBody\n";
}

// Keys are in alphabetical order, also inside execution. name and display_name are plain text and
// are quoted here; source and content_hash are put between quotes unescaped; the other fields are
// raw JSON and bring their own quotes.
std::string ExpectedSkill::json() const {
  std::string text = R"({"activationSummary":)" + activation_summary + R"(,"category":)" + category;
  if (!content_hash.empty()) text += R"(,"contentHash":")" + content_hash + "\"";
  text += R"(,"description":)" + description + R"(,"displayName":)" +
          json_quoted(display_name.empty() ? name : display_name) + R"(,"domains":)" + domains +
          R"(,"execution":{"runners":)" + runners + R"(,"scripts":)" + scripts + R"(,"type":)" + execution_type +
          R"(},"executionType":)" + execution_type + R"(,"id":)" + json_quoted(name) + R"(,"name":)" +
          json_quoted(name) + R"(,"source":")" + source + R"(","summary":)" + summary + R"(,"toolGroups":)" +
          tool_groups + R"(,"useWhen":)" + use_when + R"(,"version":)" + version + "}";
  return text;
}

ExpectedSkill named_skill(const std::string& name) {
  ExpectedSkill skill;
  skill.name = name;
  return skill;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    // The high half comes first: byte 0xAF gives a, then f, so the 32 bytes of a digest make 64
    // characters.
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 15]);
  }
  return hex;
}

}  // namespace kiv::testing
