// Attachments sent to the fake Kiv-Server: presigned through a second loopback server as
// object storage (streamed, with progress events), as one multipart request, deleted by
// id; and image prompts designed from a brief.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "base/sha256.hpp"
#include "fakes/kiv_server/attachment_routes.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "media/attachment_upload.hpp"
#include "media/image_prompt_design.hpp"
#include "media/presigned_upload.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AttachmentRoutes;
using testing::FakeBackend;
using testing::FakeObjectStorage;
using testing::ObjectStorageRules;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Key and path both feed storage_signature(), and the fixture gives its result to the presign
// reply as well as to the storage's rules, so changing either constant keeps client and storage in
// step.
constexpr std::string_view kSigningKey = "storage-test-key";
constexpr std::string_view kObjectPath = "/bucket/att-1";

// What the storage expects in its signature header for an object path.
std::string storage_signature(std::string_view path) {
  // EVP_MAX_MD_SIZE leaves room for the largest digest OpenSSL makes. HMAC writes the real size
  // into length, 32 bytes for SHA-256, so the returned hex has 64 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSigningKey.data(), static_cast<int>(kSigningKey.size()),
       reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest, &length);
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Stands in for the application's windows: it keeps each emitted event as a name with its parsed
// payload, and the window calls do nothing. The mutex lets one thread emit while another reads
// through named().
class PageEvents : public ShellPort {
 public:
  void emit_to_all_pages(const std::string& name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    // Parsing throws on a payload that is not valid JSON, so a malformed event is not recorded as
    // if it were text.
    events_.push_back({name, Json::parse(payload_json)});
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}
  // Copies the payloads in the order they were emitted, so the caller can go through them without
  // holding the lock. A name that was not emitted gives an empty vector.
  std::vector<Json> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> payloads;
    for (const auto& [event, payload] : events_) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Upload errors come in two forms, a JSON object with code, status, retryable and message, or
// plain text. Parsing runs with exceptions off, and plain text comes back as a JSON string;
// indexing that string by a key throws, so a test that expects an envelope fails on plain text.
Json envelope(const std::string& error) {
  const Json parsed = Json::parse(error, nullptr, false);
  return parsed.is_discarded() ? Json(error) : parsed;
}

// Joins an app, a fake backend and a fake object storage. The backend's presign reply points the
// client at storage_ with a signature that storage_ expects, so a test that changes nothing gets a
// working upload; the others swap the reply with use_presign() or the storage's behaviour with
// set_rules().
class AttachmentUploads : public ::testing::Test {
 protected:
  AttachmentUploads() {
    // The script looks at routes_ afresh for each request, so use_presign() takes effect without
    // setting the script again. A request that no attachment route takes is answered with 404 and
    // an empty object.
    server_.set_script([this](const RecordedRequest& request) {
      std::lock_guard lock(routes_mutex_);
      return testing::attachment_route(routes_, request).value_or(ScriptedReply{.status = 404, .body = "{}"});
    });
    use_presign(Json{{"attachmentId", "att-1"},
                     {"upload",
                      {{"headers", {{testing::kStorageSignatureHeader, storage_signature(kObjectPath)}}},
                       {"method", "PUT"},
                       {"url", storage_.url(std::string(kObjectPath))}}}});
  }

  // Replaces all the routes together: a complete_body given in an earlier call is dropped unless
  // it is passed again. The lock is the one the script takes, so a request sees either the old
  // routes or the new ones, not a mixture.
  void use_presign(Json reply, int status = 200, std::optional<std::string> complete_body = std::nullopt) {
    std::lock_guard lock(routes_mutex_);
    routes_ = AttachmentRoutes{status, std::move(reply), std::move(complete_body)};
  }

  // Puts the file in the attachments folder under the temporary home, because uploads refuse a
  // path outside their allowed root. An existing file of that name is overwritten, and the stream
  // is closed at the end of its statement, so the content is on disk before the path is returned.
  fs::path stored_file(const std::string& name, const std::string& content) const {
    const fs::path path = home_.root() / "home/.local/share/app.velmor.kiv/attachments/a1" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Passing std::nullopt gives a configuration with no token, which the tests use to see where
  // auth_required comes in the order of checks.
  BackendCommandConfig config(std::optional<std::string> token = "tok") const {
    BackendCommandConfig settings;
    settings.baseUrl = server_.base_url();
    settings.installationId = "install-1";
    settings.modelId = "m";
    settings.authorizationToken = std::move(token);
    return settings;
  }

  // The announced filename is photo.png whatever the file on disk is called, so a test that stores
  // clip.bin still presigns photo.png.
  std::expected<Json, std::string> presigned(const fs::path& file, std::optional<std::string> mime = "image/png",
                                             PresignedUploadOptions options = {}) {
    BackendAttachmentDirectUploadRequest request{file.string(), "photo.png", std::move(mime), std::nullopt, "image"};
    return upload_attachment_presigned(app_, config(), request, options);
  }

  // Matches any part of the path, so "/api/attachments" also finds the presign and complete
  // requests below it. Results keep the order of the server's record, which is why callers take
  // back() for the latest.
  std::vector<RecordedRequest> sent(std::string_view path_part) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.path.find(path_part) != std::string::npos) found.push_back(request);
    }
    return found;
  }

  // The order of the members matters. app_ is built from home_ and events_, so both come before
  // it, and server_ comes last so that it is destroyed first, while the routes and the mutex its
  // script uses still exist.
  testing::ScopedTempHome home_;
  std::shared_ptr<PageEvents> events_ = std::make_shared<PageEvents>();
  AppHandle app_{home_.root() / "resources", events_, 2};
  std::mutex routes_mutex_;
  AttachmentRoutes routes_;
  FakeObjectStorage storage_{ObjectStorageRules{storage_signature(kObjectPath)}};
  FakeBackend server_;
};

TEST_F(AttachmentUploads, PresignedFileIsStreamedToStorageWithProgressAndCompleted) {
  // The length is no multiple of the 131072-byte step seen in the progress events, so the last
  // piece is a short one. Byte i is (i * 7919) % 251, for example 138 for byte 1, and the pattern
  // repeats every 251 bytes. As 131072 is no multiple of 251 either, a piece sent twice or out of
  // order changes the stored object.
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
  const fs::path file = stored_file("photo.png", content);
  const std::string given_path = file.string();

  // The blanks around the type are deliberate: the storage header and both JSON bodies below must
  // carry the trimmed "image/png".
  auto answer = presigned(file, " image/png ");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["presignSupported"], true);
  EXPECT_EQ((*answer)["attachment"]["id"], "att-1");
  EXPECT_EQ(storage_.object(std::string(kObjectPath)), content);

  const auto uploads = storage_.requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "PUT");
  std::vector<std::string> names;
  for (const auto& [name, value] : uploads[0].headers) {
    // The transport's own headers and the test server's notes on the peer.
    if (name == "Host" || name == "Accept" || name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
    names.push_back(name);
  }
  // The list must match exactly, so a header the client adds on its own fails here. Authorization
  // is the one to watch: the backend's token must not reach the storage.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", testing::kStorageSignatureHeader}));
  EXPECT_EQ(uploads[0].header("Content-Type"), "image/png");
  EXPECT_EQ(uploads[0].header("Content-Length"), "300000");

  std::vector<std::uint64_t> sent_bytes;
  for (const Json& event : events_->named("kiv-attachment-upload-progress")) {
    EXPECT_EQ(event["attachmentId"], "att-1");
    EXPECT_EQ(event["localPath"], given_path);
    EXPECT_EQ(event["totalBytes"], 300000);
    sent_bytes.push_back(event["sentBytes"].get<std::uint64_t>());
  }
  // sentBytes is a running total, not the size of a piece: 131072, then 2 * 131072 = 262144, then
  // the remaining 37856 bytes bring it to 300000.
  EXPECT_EQ(sent_bytes, (std::vector<std::uint64_t>{131072, 262144, 300000}));

  // sha256sum prints the 64 hex digits first and the file name after them, hence the cut. Using
  // the tool gives an expected digest that does not depend on the project's own hashing.
  const std::string checksum = testing::run_tool_ok({"sha256sum", file.string()}).substr(0, 64);
  const auto presign = sent("/presign");
  const auto complete = sent("/api/attachments/att-1/complete");
  ASSERT_EQ(presign.size(), 1u);
  ASSERT_EQ(complete.size(), 1u);
  // The whole body is compared, so an added member fails as much as a missing one; the order of
  // the members does not matter.
  EXPECT_EQ(Json::parse(presign[0].body),
            (Json{{"filename", "photo.png"}, {"kind", "image"}, {"mimeType", "image/png"}, {"purpose", "responses_input"},
                  {"sha256", checksum}, {"sizeBytes", 300000}}));
  // Completion repeats the type, digest and size from the presign request, but not the filename,
  // kind or purpose.
  EXPECT_EQ(Json::parse(complete[0].body), (Json{{"mimeType", "image/png"}, {"sha256", checksum}, {"sizeBytes", 300000}}));
  EXPECT_EQ(complete[0].header("Authorization"), "Bearer tok");
}

TEST_F(AttachmentUploads, PresignAnswersAndStorageRepliesDecideTheOutcome) {
  const fs::path file = stored_file("photo.png", "picture bytes");
  const std::string url = storage_.url(std::string(kObjectPath));
  const Json signed_headers = {{testing::kStorageSignatureHeader, storage_signature(kObjectPath)}};
  const Json good = {{"attachmentId", "att-1"}, {"upload", {{"headers", signed_headers}, {"url", url}}}};
  // Lack of presign support, shown by status 501 or by the code not_implemented, is a success with
  // ok false and not an error. A number in upload.url is refused even though a usable uploadUrl
  // stands beside it; uploadUrl serves when upload has no url. From the storage, 503 may be
  // retried while 403 and 501 may not. A missing attachment id is reported after the bytes have
  // been stored, so that row expects an error and a stored object together.
  const struct Case {
    std::string name;
    int presign_status;
    Json presign;
    int storage_status;
    // The answer: a success value, or the envelope's code/status/retryable.
    Json expected;
    bool stored;
  } cases[] = {
      {"presign 501", 501, {{"error", {{"code", "x"}}}}, 200, {{"ok", false}, {"presignSupported", false}}, false},
      {"not_implemented", 400, {{"error", {{"code", "not_implemented"}}}}, 200, {{"ok", false}, {"presignSupported", false}}, false},
      {"presign 500", 500, {{"error", {{"code", "boom"}, {"message", "down"}}}}, 200,
       {{"code", "boom"}, {"status", 500}, {"retryable", true}}, false},
      {"url a number", 200, {{"attachmentId", "att-1"}, {"upload", {{"url", 5}}}, {"uploadUrl", url}}, 200,
       {{"code", "invalid_response"}, {"status", nullptr}, {"retryable", false}}, false},
      {"top-level url only", 200,
       {{"attachmentId", "att-1"}, {"uploadUrl", url}, {"upload", {{"headers", signed_headers}}}}, 200,
       {{"ok", true}, {"presignSupported", true}}, true},
      {"storage 403", 200, good, 403, {{"code", "upload_failed"}, {"status", 403}, {"retryable", false}}, false},
      {"storage 503", 200, good, 503, {{"code", "upload_failed"}, {"status", 503}, {"retryable", true}}, false},
      {"storage 501", 200, good, 501, {{"code", "upload_failed"}, {"status", 501}, {"retryable", false}}, false},
      {"no attachment id", 200, {{"upload", {{"headers", signed_headers}, {"url", url}}}}, 200,
       {{"code", "invalid_response"}, {"status", nullptr}, {"retryable", false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_presign(c.presign, c.presign_status);
    storage_.set_rules(ObjectStorageRules{storage_signature(kObjectPath), c.storage_status});
    // Without this, an object stored by an earlier row would still be there when a later row
    // checks that nothing was stored.
    storage_.clear_objects();
    auto answer = presigned(file);
    // A row whose expected value has "ok" describes a success; the other rows list members of the
    // error envelope.
    if (c.expected.contains("ok")) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ((*answer)["ok"], c.expected["ok"]);
      EXPECT_EQ((*answer)["presignSupported"], c.expected["presignSupported"]);
    } else {
      ASSERT_FALSE(answer.has_value()) << *answer;
      const Json error = envelope(answer.error());
      // Checks just the members the row lists, so the wording of the message is left open. A null
      // status must come out as null, since no HTTP status belongs to that failure.
      for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(error[key], value) << key << " " << error;
    }
    EXPECT_EQ(storage_.object(std::string(kObjectPath)).has_value(), c.stored);
  }
  // Repeats the last row to pin its message. The storage still has that row's rules with status
  // 200, so the upload itself goes through.
  use_presign(Json{{"upload", {{"headers", signed_headers}, {"url", url}}}});
  auto missing = presigned(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(envelope(missing.error())["message"], "presign response has no attachment id");
}

TEST_F(AttachmentUploads, PresignedMethodHeadersAndMimeTypeAsSent) {
  const fs::path file = stored_file("clip.bin", "bytes");
  const std::string url = storage_.url(std::string(kObjectPath));
  const std::string signature = storage_signature(kObjectPath);
  // The method counts when written "POST"; lowercase "post" falls back to PUT. Header values that
  // are numbers or hold a control character are left out and the upload goes on. The type "file"
  // means that no type is known, so no Content-Type is sent and null is announced, but the match
  // is case-sensitive and "FILE" passes as a type.
  const struct Case {
    std::string method;
    Json headers;
    std::optional<std::string> mime;
    std::string sent_method;
    std::optional<std::string> sent_type;
    Json announced_type;
  } cases[] = {
      {"POST", {{"a-first", "one"}, {"b-number", 2}, {"c-control", "x\x01y"}}, "video/mp4", "POST", "video/mp4", "video/mp4"},
      {"post", Json::object(), "file", "PUT", std::nullopt, nullptr},
      {"PUT", Json::object(), "FILE", "PUT", "FILE", "FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Json headers = c.headers;
    // Each row needs the signature, or the storage would not get the header it expects; it is
    // added to a copy so that c.headers still holds just the row's own headers.
    headers[testing::kStorageSignatureHeader] = signature;
    use_presign(Json{{"attachmentId", "att-1"}, {"upload", {{"headers", headers}, {"method", c.method}, {"url", url}}}});
    // Both servers go on recording across the rows, so each row checks for one more request than
    // before and looks at the last one.
    const auto before = storage_.requests().size();
    const auto presigns_before = sent("/presign").size();
    auto answer = presigned(file, c.mime);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto uploads = storage_.requests();
    ASSERT_EQ(uploads.size(), before + 1);
    const RecordedRequest& upload = uploads.back();
    EXPECT_EQ(upload.method, c.sent_method);
    EXPECT_EQ(upload.header("Content-Type"), c.sent_type);
    if (c.headers.contains("a-first")) {
      EXPECT_EQ(upload.header("a-first"), "one");
      EXPECT_FALSE(upload.header("b-number").has_value());
      EXPECT_FALSE(upload.header("c-control").has_value());
    }
    const auto presigns = sent("/presign");
    ASSERT_EQ(presigns.size(), presigns_before + 1);
    EXPECT_EQ(Json::parse(presigns.back().body)["mimeType"], c.announced_type);
  }
}

TEST_F(AttachmentUploads, PresignedEdgeFilesAndLimits) {
  // An empty file: announced with the digest of nothing, sent with no body and no event.
  const fs::path empty = stored_file("empty.png", "");
  // The reply to complete is two blanks. That leaves attachment null in the answer and does not
  // fail an upload whose bytes are already stored.
  use_presign(Json{{"attachmentId", "att-1"},
                   {"upload",
                    {{"headers", {{testing::kStorageSignatureHeader, storage_signature(kObjectPath)}}},
                     {"url", storage_.url(std::string(kObjectPath))}}}},
              200, "  ");
  auto answer = presigned(empty);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE((*answer)["attachment"].is_null());
  // An object that exists and is empty differs from no object at all, so this also proves that the
  // PUT with no body reached the storage.
  EXPECT_EQ(storage_.object(std::string(kObjectPath)), "");
  EXPECT_TRUE(events_->named("kiv-attachment-upload-progress").empty());
  EXPECT_EQ(Json::parse(sent("/presign").back().body)["sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Names, places and storage that never answers.
  const fs::path outside = home_.root() / "elsewhere.png";
  std::ofstream(outside) << "x";
  // The path is good, so the name alone is at fault: once trimmed, " .. " is treated as an empty
  // filename.
  BackendAttachmentDirectUploadRequest dots{empty.string(), " .. ", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(envelope(upload_attachment_presigned(app_, config(), dots).error())["message"], "attachment filename is empty");
  // Errors about the file's place or existence are plain text, unlike the filename error above, so
  // they are compared without envelope().
  EXPECT_EQ(presigned(home_.root() / "home/.local/share/app.velmor.kiv/attachments/a1/none.png").error(),
            "attachment was not found in the Kiv attachments folder");
  EXPECT_NE(presigned(outside).error().find("outside the allowed root"), std::string::npos);

  // With the last rule set to true the storage holds back its answer, and the 300 ms limit below
  // ends the wait quickly with request_timeout.
  storage_.set_rules(ObjectStorageRules{storage_signature(kObjectPath), 200, true});
  auto stalled = presigned(stored_file("photo.png", "bytes"), "image/png",
                           PresignedUploadOptions{.storage_timeout = 300ms});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(envelope(stalled.error())["code"], "request_timeout");
}

TEST_F(AttachmentUploads, MultipartUploadSendsPurposeAndTheStoredFile) {
  const fs::path file = stored_file("photo.png", "picture bytes");
  // With no purpose given, "responses_input" is sent, while a given one goes out untouched,
  // whether it is empty or has blanks around it. The type is trimmed, and both "file" and a blank
  // type leave the part without one.
  const struct Case {
    std::optional<std::string> mime;
    std::optional<std::string> purpose;
    std::string sent_type;  // empty: no type of the part's own
    std::string sent_purpose;
  } cases[] = {
      {" image/png ", std::nullopt, "image/png", "responses_input"},
      {"file", "", "", ""},
      {"  ", " keep ", "", " keep "},
  };
  for (const Case& c : cases) {
    // The local path is trimmed before use. In the filename each slash, colon and backslash
    // becomes an underscore, so "a/b:c\d.png" arrives as "a_b_c_d.png".
    BackendAttachmentUploadRequest request{" " + file.string() + " ", "a/b:c\\d.png", c.mime, c.purpose};
    auto answer = upload_attachment_multipart(config(), request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["id"], "att-multipart");
    const RecordedRequest sent_request = sent("/api/attachments").back();
    EXPECT_EQ(sent_request.header("Authorization"), "Bearer tok");
    const auto& part = sent_request.files.find("file")->second;
    EXPECT_EQ(part.filename, "a_b_c_d.png");
    EXPECT_EQ(part.content, "picture bytes");
    EXPECT_EQ(part.content_type, c.sent_type);
    EXPECT_EQ(sent_request.files.find("purpose")->second.content, c.sent_purpose);
  }

  // The refusals below must happen before anything is sent; the count is compared again at the end
  // of the test.
  const auto before = server_.requests().size();
  BackendAttachmentUploadRequest request{file.string(), "photo.png", std::nullopt, std::nullopt};
  EXPECT_EQ(envelope(upload_attachment_multipart(config(std::nullopt), request).error())["code"], "auth_required");
  // The token is still missing here, yet the answer is about the file, so the file is checked
  // before the sign-in.
  request.localPath = file.string() + ".missing";
  EXPECT_EQ(upload_attachment_multipart(config(std::nullopt), request).error(),
            "attachment was not found in the Kiv attachments folder");
  const fs::path outside = home_.root() / "elsewhere.png";
  std::ofstream(outside) << "x";
  request.localPath = outside.string();
  EXPECT_NE(upload_attachment_multipart(config(), request).error().find("outside the allowed root"), std::string::npos);
  request = {file.string(), " . ", std::nullopt, std::nullopt};
  // Plain text here, while the presigned upload wraps the same message in an envelope.
  EXPECT_EQ(upload_attachment_multipart(config(), request).error(), "attachment filename is empty");
  request = {file.string(), "a.png", "not a type", std::nullopt};
  EXPECT_TRUE(upload_attachment_multipart(config(), request).error().starts_with("invalid attachment mime type: "));
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(AttachmentUploads, DeleteSendsOnlySafeIds) {
  // The check rejects an encoded slash and a colon as well as plain separators, dots and an empty
  // id, because the id becomes a segment of the request path. All are refused before any request
  // goes out.
  for (const std::string id : {"..", "a/b", "a%2Fb", "", "a:b"}) {
    EXPECT_EQ(delete_backend_attachment(config(), BackendAttachmentDeleteRequest{id}).error(),
              "attachmentId contains an unsafe path segment.")
        << id;
  }
  EXPECT_TRUE(server_.requests().empty());
  // Blanks around an id are trimmed, not refused, so the path below ends in att-7.
  auto deleted = delete_backend_attachment(config(), BackendAttachmentDeleteRequest{" att-7 "});
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ((*deleted)["deleted"], "att-7");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "DELETE");
  EXPECT_EQ(server_.requests()[0].path, "/api/attachments/att-7");
}

TEST_F(AttachmentUploads, PromptDesignBodiesAndLimits) {
  // The brief and the optional texts are trimmed, but a given purpose is sent as it is, even when
  // empty; "asset" fills in when it is absent. A blank background, an empty reference list and a
  // null size are left out of the body. size may be a string or an object and passes through
  // unchanged.
  const struct Case {
    Json request;
    Json body;
  } cases[] = {
      {{{"brief", "  a red fox "}}, {{"brief", "a red fox"}, {"purpose", "asset"}}},
      {{{"brief", "fox"}, {"purpose", ""}, {"background", "  "}, {"elementHint", " logo "}, {"referenceAttachmentIds", Json::array()},
        {"size", nullptr}},
       {{"brief", "fox"}, {"elementHint", "logo"}, {"purpose", ""}}},
      {{{"brief", "fox"}, {"purpose", " hero "}, {"background", " dusk "}, {"referenceAttachmentIds", {"r1", "r2"}},
        {"size", "square"}},
       {{"background", "dusk"}, {"brief", "fox"}, {"purpose", " hero "}, {"referenceAttachmentIds", {"r1", "r2"}},
        {"size", "square"}}},
      {{{"brief", "fox"}, {"size", {{"width", 512}}}}, {{"brief", "fox"}, {"purpose", "asset"}, {"size", {{"width", 512}}}}},
  };
  for (const Case& c : cases) {
    auto answer = design_image_prompt(config(), c.request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["prompt"], "designed: " + c.body["brief"].get<std::string>());
    const RecordedRequest sent_request = sent("/api/images/prompts").back();
    // Comparing whole bodies shows that dropped members are absent and not sent as null.
    EXPECT_EQ(Json::parse(sent_request.body), c.body) << c.request;
  }

  const auto before = server_.requests().size();
  // Token and brief are both missing here, and the brief is what gets reported, so it is checked
  // first. With a usable brief, the next call gets as far as auth_required.
  EXPECT_EQ(envelope(design_image_prompt(config(std::nullopt), Json{{"brief", "  "}}).error())["message"],
            "image brief is empty");
  EXPECT_EQ(envelope(design_image_prompt(config(std::nullopt), Json{{"brief", "fox"}}).error())["code"], "auth_required");
  // A request with no brief member fails while being decoded: the error names the member and has
  // no "invalid args" prefix.
  const auto undecodable = design_image_prompt(config(), Json{{"purpose", "x"}});
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_NE(undecodable.error().find("brief"), std::string::npos) << undecodable.error();
  EXPECT_FALSE(undecodable.error().starts_with("invalid args")) << undecodable.error();
  EXPECT_EQ(server_.requests().size(), before);

  // The design limit bounds the wait for the reply and then for its body.
  const ImagePromptOptions short_limit{.design_timeout = 300ms};
  // Replaces the fixture's script, so the attachment routes no longer answer in the rest of this
  // test.
  server_.set_script([](const RecordedRequest&) { return ScriptedReply{.never_answer = true}; });
  EXPECT_EQ(envelope(design_image_prompt(config(), Json{{"brief", "fox"}}, short_limit).error())["code"],
            "request_timeout");
  // One byte of the body arrives and then nothing more, so the code is response_timeout, not the
  // request_timeout of a reply that does not begin.
  server_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = "{", .stall_body = true}; });
  EXPECT_EQ(envelope(design_image_prompt(config(), Json{{"brief", "fox"}}, short_limit).error())["code"],
            "response_timeout");
  // A blank body counts as a success with a null value, not as a parse error.
  server_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = " "}; });
  auto blank = design_image_prompt(config(), Json{{"brief", "fox"}});
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->is_null());
}

}  // namespace
}  // namespace kiv
