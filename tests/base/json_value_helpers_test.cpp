/*
 * Runs small JSON helpers through tables of cases: dropping null members, building an empty text
 * object, judging a scope value and filtering a manifest by its keys. The null remover and the
 * manifest filter edit their argument in place, so those loops copy the input first and compare
 * the copy. The manifest filter also reports the names it took out, through a vector that the
 * caller owns.
 */
#include "base/json_value_helpers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/plugin_manifest_keys.hpp"

namespace kiv {
namespace {

TEST(RemoveNullFields, RemovesOnlyTopLevelNulls) {
  struct Case {
    Json input;
    Json expected;
  };
  // Null members go from the outer object alone: the null inside b and the one inside the array n
  // stay. Empty text, false, [] and {} are values, not absences, and stay too.
  const std::vector<Case> cases = {
      {Json::parse(R"({"a":null,"b":{"c":null},"d":0})"), Json::parse(R"({"b":{"c":null},"d":0})")},
      {Json::parse(R"({"s":"","f":false,"l":[],"o":{},"n":[null]})"),
       Json::parse(R"({"s":"","f":false,"l":[],"o":{},"n":[null]})")},
      {Json::object(), Json::object()},
      {Json::parse(R"({"x":null,"y":null})"), Json::object()},
  };
  for (const auto& c : cases) {
    Json value = c.input;
    remove_null_fields(value);
    EXPECT_EQ(value, c.expected) << c.input.dump();
  }
}

TEST(EmptyTextObject, IsTextMemberOnly) { EXPECT_EQ(empty_text_object().dump(), R"({"text":""})"); }

TEST(ScopeIsInvalid, ChecksTypeAndUtf16Length) {
  const std::string astral = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  auto repeat = [](const std::string& unit, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += unit;
    return text;
  };
  struct Case {
    // nullopt stands for a missing scope and reaches the function as a null pointer, which is
    // valid. A JSON null is present but of the wrong type, so it is invalid.
    std::optional<Json> scope;
    bool invalid;
  };
  // The limit is 100 UTF-16 units, not bytes or characters: 50 astral characters take 200 bytes
  // but 100 units and pass, while 51 make 102 units and fail.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {Json(nullptr), true},
      {Json(3), true},
      {Json::object(), true},
      {Json::array(), true},
      {Json(""), false},
      {Json(repeat("a", 100)), false},
      {Json(repeat("a", 101)), true},
      {Json(repeat(astral, 50)), false},
      {Json(repeat(astral, 51)), true},
  };
  for (const auto& c : cases) {
    const Json* scope = c.scope ? &*c.scope : nullptr;
    EXPECT_EQ(scope_is_invalid(scope), c.invalid) << (c.scope ? c.scope->dump().substr(0, 40) : "missing");
  }
}

TEST(ExtractUnknownManifestKeys, KeepsAllowListAndHooksOnlyForClaude) {
  struct Case {
    Json manifest;
    std::string format;
    Json kept;
    std::vector<std::string> skipped;
  };
  const Json mixed = Json::parse(R"({"zeta":1,"name":"p","hooks":{},"Name":"x"})");
  // Both the keys and the format are matched by case: "Name" is skipped although "name" is kept,
  // and "Claude" loses hooks just as codex does. Skipped names come in byte order, capitals first,
  // not in the order of the text.
  const std::vector<Case> cases = {
      {mixed, "codex", Json::parse(R"({"name":"p"})"), {"Name", "hooks", "zeta"}},
      {mixed, "claude", Json::parse(R"({"name":"p","hooks":{}})"), {"Name", "zeta"}},
      {mixed, "Claude", Json::parse(R"({"name":"p"})"), {"Name", "hooks", "zeta"}},
      {Json::parse(R"({"displayName":1,"software":1,"prompts":1,"category":1,"name":1,"version":1,
                       "description":1,"author":1,"homepage":1,"repository":1,"license":1,"keywords":1,
                       "skills":1,"agents":1,"commands":1,"mcpServers":1})"),
       "codex",
       Json::parse(R"({"displayName":1,"software":1,"prompts":1,"category":1,"name":1,"version":1,
                       "description":1,"author":1,"homepage":1,"repository":1,"license":1,"keywords":1,
                       "skills":1,"agents":1,"commands":1,"mcpServers":1})"),
       {}},
  };
  for (const auto& c : cases) {
    Json manifest = c.manifest;
    // The entry already present shows that the call appends its names and neither clears nor
    // reorders what the caller had.
    std::vector<std::string> skipped = {"earlier"};
    extract_unknown_manifest_keys(manifest, c.format, skipped);
    EXPECT_EQ(manifest, c.kept) << c.format;
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), c.skipped.begin(), c.skipped.end());
    EXPECT_EQ(skipped, expected) << c.format;
  }
}

}  // namespace
}  // namespace kiv
