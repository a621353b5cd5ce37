// The page's attachment and prompt commands, run by kiv_dev_host against the fake
// Kiv-Server and a loopback object storage: a file the page stored is uploaded presigned
// (its progress streamed to the page) and as multipart, deleted, and a prompt designed.
#include <gtest/gtest.h>

#include <string>

#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/attachment_routes.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

// Each test gets its own host process, fake server and object storage. The server hands its
// requests to the attachment routes, whose upload URL points at the storage, so the bytes of a
// presigned upload go to the storage and not to the server.
class AttachmentCommands : public ::testing::Test {
 protected:
  AttachmentCommands() {
    host_.read_banner();
    // Requests the attachment routes do not know are answered with 404 rather than with an empty
    // success.
    server_.set_script([this](const RecordedRequest& request) {
      return testing::attachment_route(routes_, request).value_or(ScriptedReply{.status = 404, .body = "{}"});
    });
  }

  Json config() const {
    return Json{{"authorizationToken", "tok"}, {"baseUrl", server_.base_url()}, {"installationId", "install-1"},
                {"modelId", "m"}};
  }

  Json call(const std::string& cmd, Json args) const { return testing::invoke_command(host_, cmd, args); }

  // Stores a file the way the composer does and answers its local path.
  std::string store(const std::string& content) const {
    // The command takes the content as an array of numbers, one per byte.
    std::vector<int> bytes(content.begin(), content.end());
    const Json stored = call("import_composer_attachments",
                             {{"attachments", {{{"id", "a1"}, {"name", "clip.png"}, {"mimeType", "image/png"},
                                                {"size", content.size()}, {"bytes", bytes}}}}});
    EXPECT_EQ(stored["ok"], true) << stored.dump();
    // The path comes from the host's answer; the uploads pass it back unchanged.
    return stored["value"]["attachments"][0]["localPath"].get<std::string>();
  }

  // Order matters: the temporary home exists before the host starts, and storage_ before routes_,
  // whose initialiser asks it for the upload URL.
  testing::ScopedTempHome home_;
  testing::DevHostProcess host_;
  testing::FakeObjectStorage storage_{testing::ObjectStorageRules{"signed"}};
  testing::AttachmentRoutes routes_{200,
                                    {{"attachmentId", "att-9"},
                                     {"upload",
                                      {{"headers", {{testing::kStorageSignatureHeader, "signed"}}},
                                       {"url", storage_.url("/bucket/att-9")}}}}};
  testing::FakeBackend server_;
};

TEST_F(AttachmentCommands, AllFourAnswerThroughTheDevHost) {
  const std::string local_path = store("composer picture");
  // Listens before the upload starts, so that its progress event is not missed.
  testing::DevHostEvents events(host_);

  const Json direct = call("backend_upload_attachment_direct",
                           {{"config", config()}, {"request", {{"localPath", local_path}, {"filename", "clip.png"}}}});
  ASSERT_EQ(direct["ok"], true) << direct.dump();
  EXPECT_EQ(direct["value"]["attachment"]["id"], "att-9");
  EXPECT_EQ(storage_.object("/bucket/att-9"), "composer picture");
  ASSERT_TRUE(events.wait_for("kiv-attachment-upload-progress", 1));
  // "composer picture" has 16 characters, so the whole file is reported as sent in the first
  // event.
  EXPECT_EQ(events.named("kiv-attachment-upload-progress")[0],
            (Json{{"attachmentId", "att-9"}, {"localPath", local_path}, {"sentBytes", 16}, {"totalBytes", 16}}));

  // Uploads the same local file again, so the direct upload must have left it in place.
  const Json multipart = call("backend_upload_attachment",
                              {{"config", config()}, {"request", {{"localPath", local_path}, {"filename", "clip.png"}}}});
  ASSERT_EQ(multipart["ok"], true) << multipart.dump();
  EXPECT_EQ(multipart["value"]["id"], "att-multipart");

  const Json deleted = call("backend_delete_attachment", {{"config", config()}, {"request", {{"attachmentId", "att-9"}}}});
  ASSERT_EQ(deleted["ok"], true) << deleted.dump();
  EXPECT_EQ(deleted["value"]["deleted"], "att-9");

  // The blanks around the brief are gone in the answer.
  const Json designed = call("backend_design_image_prompt", {{"config", config()}, {"request", {{"brief", " owl "}}}});
  ASSERT_EQ(designed["ok"], true) << designed.dump();
  EXPECT_EQ(designed["value"]["prompt"], "designed: owl");

  // This path did not come from store; the command must refuse it instead of sending the file.
  const Json refused = call("backend_upload_attachment",
                            {{"config", config()}, {"request", {{"localPath", "/etc/hostname"}, {"filename", "x"}}}});
  EXPECT_EQ(refused["ok"], false);
}

}  // namespace
}  // namespace kiv
