// A composer import read the way a bridge reads it: its text through the page-call reader,
// then the command. The `bytes` arrays arrive as byte buffers; bad elements keep their errors.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "app/command_registry.hpp"
#include "media/commands.hpp"
#include "media_fixture.hpp"
#include "shell/page_call_json.hpp"

namespace kiv {
namespace {

constexpr std::size_t kLimit = 26'214'400;  // 25 MiB, the store's limit per file

// The call's text with `elements` as the bytes array and the given declared size.
std::string import_call(std::string_view elements, std::size_t size) {
  return R"({"id":4,"cmd":"import_composer_attachments","args":{"attachments":[{"id":"a1","name":"big.bin","size":)" +
         std::to_string(size) + R"(,"bytes":)" + std::string(elements) + "}]}}";
}

// `count` elements cycling through 0..255, as text.
std::string byte_elements(std::size_t count) {
  std::string cycle;
  for (int byte = 0; byte < 256; ++byte) cycle += std::to_string(byte) + ",";
  std::string text = "[";
  text.reserve(count * 4 + 2);
  for (; count >= 256; count -= 256) text += cycle;
  for (std::size_t byte = 0; byte < count; ++byte) text += std::to_string(byte) + ",";
  if (text.back() == ',') text.pop_back();
  return text + "]";
}

// `count` bytes cycling through 0..255.
std::string cycling_bytes(std::size_t count) {
  std::string cycle(256, '\0');
  for (int byte = 0; byte < 256; ++byte) cycle[byte] = static_cast<char>(byte);
  std::string bytes;
  bytes.reserve(count + 256);
  while (bytes.size() < count) bytes += cycle;
  bytes.resize(count);
  return bytes;
}

std::string argument_error(std::string_view reason) {
  return "invalid args `attachments` for command `import_composer_attachments`: " + std::string(reason);
}

struct ImportCase {
  std::string elements;
  std::size_t size;
  std::string error;  // empty when the import succeeds
};

class ImportCall : public testing::AttachmentStoreTest {
 protected:
  ImportCall() { register_media_commands(registry_); }

  // Reads the text as a bridge does and runs the command on its arguments.
  CommandResult run(const std::string& text) {
    auto call = read_page_call(text);
    if (!call) throw std::runtime_error(call.error());
    const auto* command = registry_.find("import_composer_attachments");
    return std::get<SyncBody>(command->body)(app_, (*call)["args"]);
  }

  void expect_import(const ImportCase& c);

  AppHandle app_{home_.root(), nullptr, 2};
  CommandRegistry registry_;
};

// Imports the elements and checks the command's answer, and on success the stored copy.
void ImportCall::expect_import(const ImportCase& c) {
  SCOPED_TRACE(c.elements.substr(0, 40));
  const CommandResult result = run(import_call(c.elements, c.size));
  if (!c.error.empty()) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Json(c.error));
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  std::ifstream file(root() / "a1" / "big.bin", std::ios::binary);
  std::string copy(c.size + 1, '\0');
  file.read(copy.data(), static_cast<std::streamsize>(copy.size()));
  copy.resize(static_cast<std::size_t>(file.gcount()));
  EXPECT_TRUE(copy == cycling_bytes(c.size));
}

TEST_F(ImportCall, ByteElementsDecodeOrFailWithTheCommandsOwnErrors) {
  const std::vector<ImportCase> cases = {
      {byte_elements(256), 256, ""},
      {"[]", 0, ""},
      {"[256]", 1, argument_error("invalid value: integer `256`, expected u8")},
      {"[7,8,256]", 3, argument_error("invalid value: integer `256`, expected u8")},
      {"[-1]", 1, argument_error("invalid value: integer `-1`, expected u8")},
      {"[1,1.5]", 2, argument_error("invalid type: floating point `1.5`, expected u8")},
      {R"([1,"2"])", 2, argument_error(R"(invalid type: string "2", expected u8)")},
      {"[[1]]", 1, argument_error("invalid type: sequence, expected u8")},
  };
  for (const auto& c : cases) expect_import(c);
}

// The store's limit through the whole road, as two entries so they run side by side.
TEST_F(ImportCall, ElementsUpToTheStoresLimitAreImported) { expect_import({byte_elements(kLimit), kLimit, ""}); }

TEST_F(ImportCall, OneElementPastTheStoresLimitIsTooLarge) {
  expect_import({byte_elements(kLimit + 1), kLimit + 1,
                 "Attachment 'big.bin' is larger than 25 MB. Large media support packages need the Kiv-Server "
                 "upload flow."});
}

TEST(PageCallReader, FoldsOnlyTheImportsByteArrays) {
  const auto import = read_page_call(import_call("[1,2,3]", 3));
  ASSERT_TRUE(import.has_value());
  EXPECT_TRUE((*import)["args"]["attachments"][0]["bytes"].is_binary());
  EXPECT_EQ((*import)["id"], 4);

  // The same shape under another command, or with `cmd` after `args`, stays ordinary JSON.
  std::string other = import_call("[1,2,3]", 3);
  other.replace(other.find("import_composer_attachments"), 27, "profile_avatar_upload");
  const auto late = read_page_call(R"({"args":{"attachments":[{"bytes":[1,2]}]},"cmd":"import_composer_attachments"})");
  for (const auto& read : {read_page_call(other), late}) {
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->at("args")["attachments"][0]["bytes"].is_array());
  }
  EXPECT_EQ((*late)["args"]["attachments"][0]["bytes"], Json({1, 2}));

  EXPECT_EQ(read_page_call("{\"cmd\":").error(), kPageCallNotJson);
}

TEST(PageCallReader, RefusesACallNestedDeeperThanTheLimitWithItsId) {
  const auto call = [](std::size_t depth) {
    return R"({"id":5,"cmd":"x","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // With the call object, 511 arrays reach the limit; one more is refused while reading.
  EXPECT_TRUE(read_page_call(call(511)).has_value());
  for (const std::size_t depth : {512, 100'000}) {
    const std::string text = call(depth);
    EXPECT_EQ(read_page_call(text).error(), kJsonTooDeep) << depth;
    EXPECT_EQ(leading_page_call_id(text), 5);
  }
}

TEST(PageCallReader, RefusesAnOversizedCallBeforeParsingIt) {
  // Not JSON at all: only a refusal made before parsing can report the size.
  std::string text(kMaxPageCallBytes + 1, 'x');
  text.replace(0, 8, R"({"id":9,)");
  EXPECT_EQ(read_page_call(text).error(), kPageCallTooLarge);
  EXPECT_EQ(leading_page_call_id(text), 9);
  text.resize(kMaxPageCallBytes);
  EXPECT_EQ(read_page_call(text).error(), kPageCallNotJson);
  EXPECT_EQ(leading_page_call_id(R"({"cmd":"x","id":9})"), std::nullopt);
}

}  // namespace
}  // namespace kiv
