/*
 * Runs the command-line tool with one request on its standard input and compares exit status,
 * standard error and standard output with fixed texts. Parameterised cases cover JSON that the
 * reader refuses; plain tests cover tool names, nesting depth, input that is not UTF-8, and a
 * standard output that is closed or absent. Many requests name an unknown tool on purpose, since
 * the unsupported-tool line echoes the name that was read. The fixture at the end copies the
 * program into a temporary tree and takes the skill folder out of the answer to see which resource
 * folder was picked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_runner.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {
namespace {

const std::string kInvalidJsonPrefix = "kiv-core-tools-cli: invalid JSON on stdin: ";

// The name goes in twice as written, so the caller passes it already escaped for JSON. An empty
// name gives the answer for a request from which no tool name could be read.
std::string unsupported_tool_line(const std::string& escaped_name) {
  return R"({"error":{"classification":"fatal","code":"UNKNOWN_TOOL","message":"kiv-core-tools-cli: unsupported tool ')" +
         escaped_name + R"('"},"ok":false,"toolName":")" + escaped_name + "\"}\n";
}

// A depth of 2 gives [[]]. Depth 0 gives an empty text, which is no JSON value.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct InvalidJsonCase {
  // Becomes part of the test's name, so it has to be unique in the suite and hold just letters,
  // digits and underscores.
  const char* label;
  std::string input;
  // The text after the fixed prefix, without the line feed that ends the line.
  std::string error;
};

// GoogleTest finds this through the argument's namespace and prints the label for a failed case
// instead of the bytes of the struct.
void PrintTo(const InvalidJsonCase& c, std::ostream* out) { *out << c.label; }

class InvalidJsonTest : public ::testing::TestWithParam<InvalidJsonCase> {};

TEST_P(InvalidJsonTest, ReportsTheReaderErrorAndAnswersAsAnUnsupportedTool) {
  const CliRun run = run_tools_cli(GetParam().input);
  // A request that cannot be parsed still ends with status 0: the reader's error goes to standard
  // error, the answer line to standard output.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, kInvalidJsonPrefix + GetParam().error + "\n");
  EXPECT_EQ(run.out, unsupported_tool_line(""));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, InvalidJsonTest,
    ::testing::Values(
        InvalidJsonCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        InvalidJsonCase{"only_white_space", " \n\t\xE3\x80\x80\xC2\xA0 ", "EOF while parsing a value at line 1 column 0"},
        InvalidJsonCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        InvalidJsonCase{"two_documents", "{} {}", "trailing characters at line 1 column 4"},
        InvalidJsonCase{"position_counts_from_trimmed_text", "\n\xC2\xA0\n{\n  \"tool\": tru}",
                        "expected ident at line 2 column 14"},
        InvalidJsonCase{"nesting_past_the_limit", R"({"tool":"x","args":)" + nested_arrays(127) + "}",
                        "recursion limit exceeded at line 1 column 146"},
        InvalidJsonCase{"trailing_comma_in_list", "[1,]", "trailing comma at line 1 column 4"},
        InvalidJsonCase{"trailing_comma_in_object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        InvalidJsonCase{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        InvalidJsonCase{"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        InvalidJsonCase{"key_not_a_string", "{1:2}", "key must be a string at line 1 column 2"},
        InvalidJsonCase{"unclosed_object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        InvalidJsonCase{"unclosed_string", R"("ab)", "EOF while parsing a string at line 1 column 3"},
        InvalidJsonCase{"invalid_escape", R"("\q")", "invalid escape at line 1 column 3"},
        InvalidJsonCase{"raw_control_character", "\"a\x01\"",
                        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        InvalidJsonCase{"lone_trailing_surrogate", R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        InvalidJsonCase{"unpaired_leading_surrogate", R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        InvalidJsonCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        InvalidJsonCase{"number_out_of_range", "1e400", "number out of range at line 1 column 5"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RequestIntake, ValidDocumentsOfAnyShapeWithoutAToolNameAreUnsupported) {
  // A string as the whole document is not taken for a tool name, and a number under tool counts as
  // no name, so the echoed name is empty for each input.
  for (const std::string input : {"{}", "[]", "\"view_image\"", "5", "null", R"({"tool":5})"}) {
    const CliRun run = run_tools_cli(input);
    EXPECT_EQ(run.exit_status, 0) << input;
    EXPECT_EQ(run.err, "") << input;
    EXPECT_EQ(run.out, unsupported_tool_line("")) << input;
  }
}

TEST(RequestIntake, ToolNamesMatchExactlyAndEchoEscaped) {
  struct Case {
    std::string input;
    std::string echoed;
  };
  const Case cases[] = {
      {R"({"tool":"VIEW_IMAGE"})", "VIEW_IMAGE"},
      {R"({"tool":"view_image "})", "view_image "},
      {R"({"tool":"view_image","tool":"later"})", "later"},
      {"\r\n\xE3\x80\x80{\"tool\":\"kiv_read_skill\\t\"}\xC2\xA0\n", "kiv_read_skill\\t"},
      {R"({"tool":"q\"b\\s\n\u001f\u000b/\u00e9\u007f"})", "q\\\"b\\\\s\\n\\u001f\\u000b/\xC3\xA9\x7F"},
  };
  for (const Case& c : cases) {
    const CliRun run = run_tools_cli(c.input);
    EXPECT_EQ(run.exit_status, 0) << c.input;
    EXPECT_EQ(run.err, "") << c.input;
    EXPECT_EQ(run.out, unsupported_tool_line(c.echoed)) << c.input;
  }
}

TEST(RequestIntake, NestingUpToTheLimitIsAccepted) {
  // One array fewer than in the refused case: 126 arrays and the outer object make 127 levels.
  const CliRun run = run_tools_cli(R"({"tool":"deep","args":)" + nested_arrays(126) + "}");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, unsupported_tool_line("deep"));
}

TEST(RequestIntake, InputThatIsNotUtf8PanicsWithoutAResultLine) {
  // The byte FF cannot occur in UTF-8, so reading the input fails and no answer line follows,
  // unlike for text that is merely invalid JSON.
  const CliRun run = run_tools_cli("{\"tool\":\"\xFF\"}");
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("stdin read: stream did not contain valid UTF-8"), std::string::npos) << run.err;
}

TEST(ResultOutput, AToolErrorPrintsOneCompactLineWithStatusZero) {
  const ScopedTempHome home;
  // The tool is known but args lacks the name, so the tool itself answers: the error is
  // recoverable and has no toolName key.
  const CliRun run = run_tools_cli(R"({"tool":"kiv_read_skill","args":{}})");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "{\"error\":{\"classification\":\"recoverable\",\"code\":\"INVALID_TOOL_ARGUMENTS\",\"message\":\"name is "
            "required\"},\"ok\":false}\n");
}

TEST(ResultOutput, AReaderThatClosedStandardOutputMakesThePrintPanic) {
  CliOptions options;
  options.output = CliOutput::closed_by_reader;
  const CliRun run = run_tools_cli("{}", options);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_NE(run.err.find("failed printing to stdout: Broken pipe (os error 32)"), std::string::npos) << run.err;
}

TEST(ResultOutput, WithoutStandardOutputTheLineIsDroppedAndTheRunSucceeds) {
  CliOptions options;
  options.output = CliOutput::absent;
  const CliRun run = run_tools_cli("{}", options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

// The resource folder, when the request names none, is looked up beside the
// installed program, then in the development manifest folder, else ".".
class ResourceFallbackTest : public ::testing::Test {
 protected:
  // The folders come first because copy_file does not create them. The program is copied because
  // the lookup starts from where it lies: from D/E it reaches D/Resources/resources.
  ResourceFallbackTest() {
    std::filesystem::create_directories(program_.parent_path());
    std::filesystem::copy_file(KIV_TOOLS_CLI_PATH, program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(work_dir_);
  }

  // The file has no front matter, so the skill is known by the name of its folder.
  static void add_skill(const std::filesystem::path& skills_root, const std::string& name) {
    std::filesystem::create_directories(skills_root / name);
    std::ofstream(skills_root / name / "SKILL.md") << "```kiv\nsummary: s\n```\n";
  }

  CliRun read_skill(const std::string& name, std::map<std::string, std::optional<std::string>> environment = {}) {
    CliOptions options;
    options.program = program_;
    options.working_dir = work_dir_;
    options.environment = std::move(environment);
    // emplace leaves an entry from the caller alone, so nullopt goes in just when the test gave no
    // manifest folder.
    options.environment.emplace("KIV_TOOLS_CLI_MANIFEST_DIR", std::nullopt);
    // Leaving out resourceDir is what sends the program to its fallbacks. The name is pasted in
    // unescaped, so it must not need JSON escapes.
    return run_tools_cli(R"({"tool":"kiv_read_skill","args":{"name":")" + name + R"("},"appDataDir":"elsewhere"})",
                         options);
  }

  // Takes the text between the key and the next quote, so a path with an escaped quote would be
  // cut short. Gives an empty text when the key is missing, as in an error answer.
  static std::string skill_dir_of(const std::string& out) {
    const std::string key = "\"skillDir\":\"";
    const auto start = out.find(key);
    if (start == std::string::npos) return {};
    return out.substr(start + key.size(), out.find('"', start + key.size()) - start - key.size());
  }

  // Declared first because the two paths below are built from it and members are initialised in
  // order of declaration.
  ScopedTempDir temp_;
  std::filesystem::path program_ = temp_.path() / "D" / "E" / "kiv_core_tools_cli";
  std::filesystem::path work_dir_ = temp_.path() / "work";
};

TEST_F(ResourceFallbackTest, FindsResourcesTwoLevelsAboveTheProgram) {
  const auto resources = temp_.path() / "D" / "Resources" / "resources";
  add_skill(resources / "KivSkills", "beside");
  const CliRun run = read_skill("beside");
  EXPECT_EQ(skill_dir_of(run.out), (resources / "KivSkills" / "beside").string()) << run.out;
  EXPECT_NE(run.out.find("\"source\":\"bundled\""), std::string::npos);
}

TEST_F(ResourceFallbackTest, FallsBackToTheManifestFolderAndThenToTheWorkingFolder) {
  const auto manifest = temp_.path() / "manifest";
  add_skill(manifest / "resources" / "KivSkills", "manifested");
  // Nothing was put beside the copied program in this test, so the manifest folder is the next
  // place to look.
  const CliRun from_manifest = read_skill("manifested", {{"KIV_TOOLS_CLI_MANIFEST_DIR", manifest.string()}});
  EXPECT_EQ(skill_dir_of(from_manifest.out), (manifest / "resources" / "KivSkills" / "manifested").string())
      << from_manifest.out;

  add_skill(work_dir_ / "KivSkills", "local");
  const CliRun from_working_folder = read_skill("local");
  // The manifest folder still exists, but the variable no longer names it. KivSkills is looked for
  // directly in the working folder, not under resources as in the manifest folder, and the path
  // stays relative.
  EXPECT_EQ(skill_dir_of(from_working_folder.out), "./KivSkills/local") << from_working_folder.out;
}

}  // namespace
}  // namespace kiv::testing
