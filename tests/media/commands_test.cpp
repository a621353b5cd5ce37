/*
 * Runs the media commands by name with JSON arguments and checks both their replies and what is
 * left on disk. The fixture registers the commands for each test; call() looks one up and runs a
 * blocking body directly or an asynchronous one to its end on the app's io_context. One test
 * follows two attachments from import to clearing. The other calls delete_attachment_copy without
 * the registry, so that it can pass in a delete that fails.
 */
#include "media/commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "media/attachment_copy.hpp"
#include "media_fixture.hpp"
#include "support/run_to_completion.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class MediaCommands : public testing::AttachmentStoreTest {
 protected:
  MediaCommands() { register_media_commands(registry_); }

  // Runs a task of the asynchronous runtime to its end.
  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_to_completion(app_.io_context(), std::move(task));
  }

  CommandResult call(const std::string& name, const Json& args) {
    const auto* command = registry_.find(name);
    // An unknown name throws and gives no error result, so a misspelt command cannot pass for one
    // that ran and failed.
    if (!command) throw std::runtime_error("not registered: " + name);
    // kind decides which type is taken out of the body, so a command's kind and its body must
    // agree.
    if (command->kind == BodyKind::blocking) return std::get<SyncBody>(command->body)(app_, args);
    return run(std::get<AsyncBody>(command->body)(app_, args));
  }

  AppHandle app_{home_.root(), nullptr, 2};
  CommandRegistry registry_;
};

TEST_F(MediaCommands, ImportStatDeleteAndClearThroughTheCommands) {
  // The bytes 104, 105, 10 are "hi" and a newline; the preview below drops the newline. With the
  // single byte of b.bin, the cache holds 3 + 1 = 4 bytes in two files.
  const Json imported = call("import_composer_attachments",
                             {{"attachments",
                               {{{"id", "a1"}, {"name", "notes.md"}, {"size", 3}, {"bytes", {104, 105, 10}}},
                                {{"id", "a2"}, {"name", "b.bin"}, {"mimeType", nullptr}, {"size", 1}, {"bytes", {0}}}}}})
                            .value();
  ASSERT_EQ(imported["attachments"].size(), 2u);
  const Json& first = imported["attachments"][0];
  EXPECT_EQ(first["textPreview"], "hi");
  EXPECT_EQ(first["type"], "file");
  EXPECT_EQ(first["importedAt"].get<std::string>().size(), 24u);
  const std::string local_path = first["localPath"];
  EXPECT_EQ(local_path, (root() / "a1" / "notes.md").string());

  EXPECT_EQ(call("attachment_local_copy_exists", {{"localPath", local_path}}), Json(true));
  EXPECT_EQ(call("attachment_cache_stats", Json::object()), (Json{{"sizeBytes", 4u}, {"fileCount", 2u}}));
  EXPECT_EQ(call("delete_composer_attachment", {{"request", {{"localPath", local_path}}}}),
            (Json{{"deleted", true}}));
  EXPECT_EQ(call("attachment_local_copy_exists", {{"localPath", local_path}}), Json(false));
  // Each attachment has a folder named after its id, and keepIds spares those folders. The empty
  // list in the next call spares none, so a2 goes too.
  EXPECT_EQ(call("clear_attachment_cache", {{"keepIds", {"a2"}}}), Json(nullptr));
  EXPECT_TRUE(fs::exists(root() / "a2" / "b.bin"));
  EXPECT_EQ(call("clear_attachment_cache", {{"keepIds", Json::array()}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(root() / "a2"));

  const auto bad = call("delete_composer_attachment", {{"request", Json::object()}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<std::string>().starts_with("invalid args `request` for command `delete_composer_attachment`"))
      << bad.error();
}

TEST_F(MediaCommands, DeleteAttachmentCopyPassesOnTheStoreOrTheWorkerFailure) {
  const fs::path outside = write_file(home_.root() / "outside.txt", "x");
  write_file(root() / "a" / "keep.txt", "x");
  EXPECT_EQ(run(delete_attachment_copy(app_, {outside.string()})),
            std::unexpected(std::string("refusing attachment outside the allowed root.")));
  // A missing file inside the root is a success with deleted false, whereas a path outside the
  // root is an error.
  EXPECT_EQ(run(delete_attachment_copy(app_, {(root() / "a" / "none.txt").string()})), (Json{{"deleted", false}}));

  // Takes the place of the real delete. Its exception must come back as an error value with the
  // "background task failed: " prefix and not escape from the coroutine.
  const auto failing = [](std::string_view) -> std::expected<Json, std::string> {
    throw std::runtime_error("disk vanished");
  };
  EXPECT_EQ(run(delete_attachment_copy(app_, {outside.string()}, failing)),
            std::unexpected(std::string("background task failed: disk vanished")));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace kiv
