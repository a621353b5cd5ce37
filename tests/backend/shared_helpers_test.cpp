#include "backend/shared_helpers.hpp"

#include <gtest/gtest.h>

#include "backend/front_matter_list.hpp"
#include "backend/zindle_install_texts.hpp"

namespace kiv {
namespace {

TEST(UtcTimestamp, FixedForm) {
  const auto at = [](std::uint64_t millis) { return utc_timestamp(millis); };
  EXPECT_EQ(at(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(utc_timestamp_now().size(), 24u);
  EXPECT_EQ(at(1772694249045), "2026-03-05T07:04:09.045Z");
  EXPECT_EQ(at(951782400009), "2000-02-29T00:00:00.009Z");
  EXPECT_EQ(at(253402300799999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(at(253402300800123), "1970-01-01T00:00:00.123Z");
}

TEST(VerbatimPrefix, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Users\a)", R"(C:\Users\a)"},
      {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
      {R"(\\?\unc\server\share)", R"(unc\server\share)"},
      {R"(C:\plain)", R"(C:\plain)"},
      {R"(\\?)", R"(\\?)"},
      {"/home/u", "/home/u"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_verbatim_prefix(input).string(), expected) << input;
  }
}

TEST(FrontMatterList, InlineAndBlockForms) {
  using List = std::vector<std::string>;
  const std::vector<std::tuple<std::string, std::string, List>> cases = {
      {"tools: [a, \"b\", , c ]", "tools", {"a", "b", "c"}},
      {"tools: []", "tools", {}},
      {"tools: [\"\", \" \"]", "tools", {" "}},
      {"name: x\ntools:\n  - one\n  - \"two\"\nother: y\n  - three", "tools", {"one", "two"}},
      {"tools: a, b", "tools", {}},
      {"tools: a, b\ntools:\n - z", "tools", {"z"}},
      {"  tools: [x]\r\n", "tools", {"x"}},
      {"tools: [x]", "tool", {}},
      {"meta:\n  tools:\n    - deep\n  next: 1\n    - not", "tools", {"deep"}},
  };
  for (const auto& [text, key, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(front_matter_list_values(text, key), expected);
  }
}

TEST(ZindleInstallTexts, StepOutcomes) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(zindle_missing_skill_md(std::nullopt),
            std::unexpected(std::string("Zindle archive did not contain SKILL.md.")));
  EXPECT_EQ(zindle_missing_skill_md("/x/SKILL.md"), std::filesystem::path("/x/SKILL.md"));
  EXPECT_TRUE(zindle_install_dir_error({}, "/s").has_value());
  EXPECT_EQ(zindle_extract_dir_error(denied, "/t/x").error(),
            "failed to create Zindle extract directory /t/x: Permission denied (os error 13)");
  EXPECT_EQ(zindle_install_dir_error(denied, "/s").error(),
            "failed to create Zindle install directory /s: Permission denied (os error 13)");
  EXPECT_EQ(zindle_preserve_error(denied, "/s/a").error(),
            "failed to preserve installed Skill /s/a before replacement: Permission denied (os error 13)");
  EXPECT_EQ(zindle_backup_cleanup_error(denied, "/s/a.bak").error(),
            "installed Skill replaced but backup cleanup failed /s/a.bak: Permission denied (os error 13)");
}

}  // namespace
}  // namespace kiv
