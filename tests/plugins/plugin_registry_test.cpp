/*
 * Checks how plugin records travel between plugins.json in a root folder and memory, with a
 * temporary tree as the root. Loading yields a list of records or one error text, and a single bad
 * record refuses the whole file. Saving writes the list back in a fixed layout, while the
 * serializer also has a reply form that blanks the env values. A fault observer makes a save fail
 * at a named point and must be cleared afterwards, since it outlives the test that sets it.
 */
#include "plugins/plugin_registry.hpp"

#include <gtest/gtest.h>

#include "platform/fs_fixture.hpp"
#include "plugins/plugin_fault_points.hpp"

namespace kiv {
namespace {

using testing::read_file;
using testing::TempTree;

// A record that loads as it stands; the table shows that one without skipped or enabled is
// refused. Its last character must stay the closing brace, because with() cuts exactly one
// character off.
const std::string kMinimal =
    R"({"name":"alpha","source":"/src/alpha","sourceKind":"local","format":"claude","enabled":true,"skipped":[]})";

// Cuts the closing brace and puts it back after the extra text, so the record must already hold a
// member. A key the record has then appears twice: "name":"beta" is a valid value, so that case is
// refused for the repeated key alone.
std::string with(const std::string& record, const std::string& extra) {
  return record.substr(0, record.size() - 1) + "," + extra + "}";
}

std::string name_record(const std::string& name) {
  return R"({"name":")" + name + R"(","source":"/s","sourceKind":"local","format":"claude","enabled":true,"skipped":[]})";
}

TEST(PluginRegistry, LoadsOrRefusesEachFile) {
  // One letter plus 127 more makes 128 characters, the longest name the table accepts; the case
  // that appends "c" has 129 and is refused.
  const std::string long_name = "a" + std::string(127, 'b');
  const struct {
    std::string content;
    std::string error;  // empty: loads
  } cases[] = {
      {"[]", ""},
      {"[" + kMinimal + "]  \r\n\t", ""},
      {"{}", "Invalid plugin registry"},
      {"null", "Invalid plugin registry"},
      {"", "Invalid plugin registry"},
      {"   ", "Invalid plugin registry"},
      {"\xEF\xBB\xBF[]", "Invalid plugin registry"},
      {"[] x", "Invalid plugin registry"},
      {"[][]", "Invalid plugin registry"},
      {std::string("[]\0[1]", 6), "Invalid plugin registry"},  // the library would stop at the NUL
      {"[1]", "Invalid plugin registry"},
      {R"([{"name":"alpha","source":"/s","sourceKind":"local","format":"claude","enabled":true}])", "Invalid plugin registry"},
      {R"([{"name":"alpha","source":"/s","sourceKind":"local","format":"claude","skipped":[]}])", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("enabled":"yes")") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("gitRef":5)") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("name":"beta")") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("mcpConfirmed":null)") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("env":{"A":1})") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("skipped":[1])") + "]", "Invalid plugin registry"},
      {"[" + with(kMinimal, R"("unknownKey":{"x":[1]})") + "]", ""},
      {"[" + name_record("kiv") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record("Alpha") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record("al_pha") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record("-alpha") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record("1alpha") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record("") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record(long_name + "c") + "]", "Invalid or reserved plugin name"},
      {"[" + name_record(long_name) + "," + name_record("kiv-tools") + "," + name_record("a") + "," +
           name_record("ends-") + "]",
       ""},
      {"[" + name_record("alpha") + "," + name_record("alpha") + "]", "Duplicate installed plugin"},
      {"[" + name_record("alpha") + "," + name_record("Bad") + "," + name_record("alpha") + "]",
       "Invalid or reserved plugin name"},
  };
  // A new tree per case keeps one case's file from being read by the next. In the last case the
  // bad name sits at index 1 and the second alpha at index 2, and the name error is the one
  // reported.
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("plugins.json", c.content);
    const auto loaded = load_plugin_registry(tree.root());
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << c.content << ": " << (loaded ? "" : loaded.error());
    } else {
      ASSERT_FALSE(loaded) << c.content;
      EXPECT_EQ(loaded.error(), c.error) << c.content;
    }
  }
}

TEST(PluginRegistry, MissingFileIsEmptyAndCreatesNothing) {
  TempTree tree;
  const auto loaded = load_plugin_registry(tree.root());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(testing::names_in(tree.root()).empty());
}

// The first tree has no plugins.json, which alone would give an empty list, so the link check on
// the plugins folder must come before that answer.
TEST(PluginRegistry, RefusesLinkedPluginsFolderEvenWithoutAFile) {
  TempTree tree;
  tree.dir("elsewhere");
  tree.link("plugins", tree / "elsewhere");
  const auto loaded = load_plugin_registry(tree.root());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Refusing linked path: " + (tree / "plugins").string());

  // The link's target holds a valid empty registry, so only the link itself can cause the refusal.
  TempTree other;
  other.file("real.json", "[]");
  other.link("plugins.json", other / "real.json");
  EXPECT_EQ(load_plugin_registry(other.root()).error(), "Refusing linked path: " + (other / "plugins.json").string());
}

TEST(PluginRegistry, WritesBothFormsInFixedKeyOrder) {
  TempTree tree;
  // Keys out of order, a null version and a null pluginPath, an unknown key, env out of
  // order, an author with members out of order, non-ASCII text and characters to escape.
  tree.file("plugins.json",
            R"([{"skipped":["x","$schema"],"env":{"Z":"1","A":"2"},"enabled":false,"zzz":1,"author":{"name":"Ré","a":1},)"
            R"("pluginPath":null,"version":null,"format":"codex","gitRef":"main","sourceKind":"git",)"
            R"("source":"https://h/p.git","name":"alpha","description":"quote \" tab \t é"}])");
  const auto loaded = load_plugin_registry(tree.root());
  ASSERT_TRUE(loaded) << loaded.error();
  // Saving works from the parsed records, not from the old text, so zzz is gone afterwards. A null
  // pluginPath is left out, but a null version is written as null, and so are commit, displayName
  // and category, which the input lacks. Env and author come out sorted by key, while skipped
  // keeps its order.
  ASSERT_TRUE(save_plugin_registry(tree.root(), *loaded));
  EXPECT_EQ(read_file(tree / "plugins.json"),
            "[\n"
            "  {\n"
            "    \"name\": \"alpha\",\n"
            "    \"source\": \"https://h/p.git\",\n"
            "    \"sourceKind\": \"git\",\n"
            "    \"gitRef\": \"main\",\n"
            "    \"format\": \"codex\",\n"
            "    \"version\": null,\n"
            "    \"commit\": null,\n"
            "    \"description\": \"quote \\\" tab \\t é\",\n"
            "    \"displayName\": null,\n"
            "    \"category\": null,\n"
            "    \"author\": {\n"
            "      \"a\": 1,\n"
            "      \"name\": \"Ré\"\n"
            "    },\n"
            "    \"enabled\": false,\n"
            "    \"mcpConfirmed\": false,\n"
            "    \"hooksEnabled\": false,\n"
            "    \"env\": {\n"
            "      \"A\": \"2\",\n"
            "      \"Z\": \"1\"\n"
            "    },\n"
            "    \"skipped\": [\n"
            "      \"x\",\n"
            "      \"$schema\"\n"
            "    ]\n"
            "  }\n"
            "]");
  // The reply form is a single line and keeps the env names but empties the values, so Z, stored
  // as "1", is sent as "".
  EXPECT_EQ(serialize_plugin_record(loaded->front(), RecordForm::reply),
            R"({"name":"alpha","source":"https://h/p.git","sourceKind":"git","gitRef":"main","format":"codex",)"
            R"("version":null,"commit":null,"description":"quote \" tab \t é","displayName":null,"category":null,)"
            R"("author":{"a":1,"name":"Ré"},"enabled":false,"mcpConfirmed":false,"hooksEnabled":false,)"
            R"("env":{"A":"","Z":""},"skipped":["x","$schema"]})");

  PluginRecord bare;
  bare.name = "b";
  // A lone record is indented by two spaces, against four inside the file's array, and an empty
  // env or skipped stays on one line.
  EXPECT_NE(serialize_plugin_record(bare, RecordForm::file).find("\"env\": {},\n  \"skipped\": []\n}"),
            std::string::npos);
  ASSERT_TRUE(save_plugin_registry(tree.root(), {}));
  EXPECT_EQ(read_file(tree / "plugins.json"), "[]");
}

// Saving doesn't check names; the rule is enforced on load, so one such record makes the whole
// file fail the next load.
TEST(PluginRegistry, SavesABrokenNameThatThenFailsToLoad) {
  TempTree tree;
  PluginRecord record;
  record.name = "Bad";
  ASSERT_TRUE(save_plugin_registry(tree.root(), {record}));
  EXPECT_EQ(load_plugin_registry(tree.root()).error(), "Invalid or reserved plugin name");
}

TEST(PluginRegistry, FailedSaveLeavesTheFileAsItWas) {
  TempTree tree;
  tree.file("plugins.json", "[" + kMinimal + "]");
  set_plugin_fault_observer([](std::string_view point) -> std::optional<std::string> {
    if (point == "registry-save") return "disk full";
    return std::nullopt;
  });
  // Saves an empty list, so a write that got through would turn the file into [] and differ from
  // the old text below.
  const auto saved = save_plugin_registry(tree.root(), {});
  set_plugin_fault_observer(nullptr);
  EXPECT_EQ(saved.error(), "disk full");
  EXPECT_EQ(read_file(tree / "plugins.json"), "[" + kMinimal + "]");
}

}  // namespace
}  // namespace kiv
