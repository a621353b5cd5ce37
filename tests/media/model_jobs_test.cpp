// Finished 3D models: the digest and verification gates, the 100 MiB cap, the address
// rules of each road, the saved <jobId>.glb, and the agent's road with its cancel flag.
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "media/media_download.hpp"
#include "media/media_job_fixture.hpp"
#include "media/model_jobs.hpp"

namespace kiv {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

// Appends the value low byte first, as GLB stores its numbers: 4096 (0x1000) becomes the bytes 00
// 10 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A sound model of one triangle-list box, followed by a binary chunk of `bin` bytes
// (the real buffer is never read), so a file of any size can be made.
std::string glb_header(std::uint32_t total_size) {
  // The accessor counts 36 vertices, so 36 / 3 gives 12 faces, and the translation moves the x
  // range from -1..1 to 9..11. The padding below keeps the JSON chunk a multiple of four bytes
  // long, as GLB requires.
  std::string json =
      R"({"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"translation":[10,0,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
      R"("accessors":[{"count":36,"min":[-1,-1,-1],"max":[1,1,1]}]})";
  while (json.size() % 4 != 0) json += ' ';
  std::string out = "glTF";
  put_u32(out, 2);
  put_u32(out, total_size);
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON" + json;
  // What is left after the bytes so far and this chunk's own 8-byte header. The arithmetic is
  // unsigned, so a total_size too small to hold them would wrap.
  put_u32(out, static_cast<std::uint32_t>(total_size - out.size() - 8));
  // The type ends in a zero byte, appended alone because a string literal added with += stops at
  // its first zero.
  out += "BIN";
  out += '\0';
  return out;
}

class ModelJobs : public testing::MediaJobTest {
 protected:
  // The download record at /api/3d/jobs/<id>/download and the file at /model.glb.
  void serve(std::uint64_t size, std::optional<std::string> digest_override = std::nullopt, Json record_extra = {}) {
    const std::string head = glb_header(static_cast<std::uint32_t>(size));
    const std::size_t filler = size - head.size();
    // Built whole just to be hashed. The server gets the head and a filler count, so the digest
    // relies on that filler being zero bytes.
    std::string whole = head + std::string(filler, '\0');
    Json record = {{"url", file_url("/model.glb")}, {"sha256", digest_override.value_or(sha256_hex(whole))}};
    // The default is null, not an object, and update would throw on it.
    if (record_extra.is_object()) record.update(record_extra);
    // Captured by value, because the script answers requests after serve has returned.
    server_.set_script([head, filler, record](const RecordedRequest& request) {
      if (request.path.starts_with("/api/3d/jobs/")) return ScriptedReply{.body = record.dump()};
      return ScriptedReply{.body = head, .content_type = "model/gltf-binary", .filler_bytes = filler, .chunked = true};
    });
  }

  // Without a flag this takes the page's road, whose errors the tests read through message(); with
  // one it takes the agent's, whose error string is compared directly.
  std::expected<Json, std::string> download(std::string job_id, std::shared_ptr<RunCancelFlag> flag = nullptr) {
    return run(download_3d_job_result(app_, config(), {std::move(job_id)}, std::move(flag)));
  }
  // Reduces both error shapes to one text. With exceptions off, plain text parses to a discarded
  // value, which is not an object, so it is returned as it is.
  static std::string message(const std::expected<Json, std::string>& result) {
    if (result) return "ok";
    const Json parsed = Json::parse(result.error(), nullptr, false);
    return parsed.is_object() ? parsed["message"].get<std::string>() : result.error();
  }
};

TEST_F(ModelJobs, AVerifiedModelIsSavedUnderItsJobId) {
  serve(4096, std::nullopt, {{"attachmentId", "att-3"}, {"usage", {{"credits", 7}}}});
  // The blanks must be gone from the file name, the result and the request path.
  auto result = download(" job-1 ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["path"], (assets() / "job-1.glb").string());
  EXPECT_EQ((*result)["jobId"], "job-1");
  EXPECT_EQ((*result)["attachmentId"], "att-3");
  EXPECT_EQ((*result)["credits"], 7);
  EXPECT_EQ((*result)["faces"], 12);
  EXPECT_EQ((*result)["bounds"]["min"], Json({9.0, -1.0, -1.0}));
  EXPECT_EQ(std::filesystem::file_size(assets() / "job-1.glb"), 4096u);
  EXPECT_EQ(server_.requests().front().path, "/api/3d/jobs/job-1/download");

  serve(4096);
  auto bare = download("job-2");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ((*bare)["attachmentId"], nullptr);
  EXPECT_EQ((*bare)["credits"], nullptr);
}

TEST_F(ModelJobs, DigestAndIdGates) {
  const std::string head = glb_header(4096);
  const std::string digest = sha256_hex(head + std::string(4096 - head.size(), '\0'));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is compared as exact text: upper case, a trailing blank and an empty string each
  // fail although the bytes are right.
  for (const auto& announced : {upper, digest + " ", std::string()}) {
    serve(4096, announced);
    EXPECT_EQ(message(download("j")), "Model download is incomplete.") << announced;
  }
  // Counted first, so that the check after the loop proves these ids were refused without a
  // request.
  const auto before = server_.requests().size();
  for (const auto& id : {"", "..", "a/b", "a%2Fb", "a%2fb"}) {
    EXPECT_EQ(message(download(id)), "jobId contains an unsafe path segment.") << id;
  }
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_EQ(asset_count(), 0u);
}

// The limit and one byte past it, as two entries so they run side by side.
TEST_F(ModelJobs, HundredMebibytesAreSaved) {
  serve(kMaxGeneratedModelBytes);
  auto exact = download("big");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(std::filesystem::file_size(assets() / "big.glb"), kMaxGeneratedModelBytes);
}

TEST_F(ModelJobs, OneByteMoreThanAHundredMebibytesIsRefused) {
  // The digest is right, so the size alone causes the refusal. Both roads refuse, each with its
  // own text.
  serve(kMaxGeneratedModelBytes + 1);
  EXPECT_EQ(message(download("bigger")), "Model is too large.");
  EXPECT_EQ(download("bigger", std::make_shared<RunCancelFlag>()).error(), kMediaDownloadTooLarge);
  EXPECT_FALSE(std::filesystem::exists(assets() / "bigger.glb"));
}

TEST_F(ModelJobs, AddressRulesOfEachRoad) {
  auto record_with_url = [this](std::string url) {
    server_.set_script([url](const RecordedRequest& request) {
      if (request.path == "/redirect") return ScriptedReply{.status = 302, .headers = {{"Location", "http://example.com/m.glb"}}};
      if (request.path == "/missing") return ScriptedReply{.status = 404};
      return ScriptedReply{.body = Json{{"url", url}, {"sha256", "x"}}.dump()};
    });
  };
  const std::string port = std::to_string(server_.port());
  // A foreign scheme and another loopback address are refused as addresses. localhost passes that
  // check and fails at the 404, and a redirect to another host ends as a failed download.
  const struct {
    std::string url;
    std::string page;
    std::string harness;
  } cases[] = {
      {"ftp://127.0.0.1:" + port + "/m.glb", "Invalid model URL.", std::string(kInvalidMediaUrl)},
      {"http://127.0.0.2:" + port + "/m.glb", "Invalid model URL.", std::string(kInvalidMediaUrl)},
      {"http://" + std::string("localhost:") + port + "/missing", "Model download failed.",
       std::string(kMediaDownloadFailed)},
      {"http://127.0.0.1:" + port + "/redirect", "Model download failed.", std::string(kMediaDownloadFailed)},
  };
  for (const auto& c : cases) {
    record_with_url(c.url);
    EXPECT_EQ(message(download("j")), c.page) << c.url;
    EXPECT_EQ(download("j", std::make_shared<RunCancelFlag>()).error(), c.harness) << c.url;
  }
  server_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = R"({"sha256":"x"})"}; });
  EXPECT_EQ(message(download("j")), "Model download is unavailable.");
}

TEST_F(ModelJobs, TheAgentsRoadReadsTheFlagBeforeTheSave) {
  serve(4096);
  auto flag = std::make_shared<RunCancelFlag>();
  auto saved = download("agent-1", flag);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(std::filesystem::exists(assets() / "agent-1.glb"));
  // The flag stays set from here on: agent-2 stops before the save, while agent-3 shows that a
  // wrong digest is reported first.
  flag->cancel();
  EXPECT_EQ(download("agent-2", flag).error(), kMediaDownloadCancelled);
  EXPECT_FALSE(std::filesystem::exists(assets() / "agent-2.glb"));
  // A file that is not a model fails verification before the flag is looked at.
  serve(4096, std::string(64, '0'));
  EXPECT_EQ(message(download("agent-3", flag)), "Model download is incomplete.");
}

TEST(ModelJobBody, DefaultsAndOmissions) {
  // An absent prompt or imageAttachmentId is left out of the body, while the other fields get
  // defaults. Keys come out in alphabetical order, so the whole text can be compared.
  CreateRequest only_id;
  only_id.clientJobId = "c1";
  EXPECT_EQ(model_job_request_body(only_id).dump(),
            R"({"clientJobId":"c1","maxFaces":50000,"purpose":"asset","textured":true})");
  // Given values are sent as they are: a blank id, empty strings and 0 are neither dropped nor
  // replaced by defaults.
  CreateRequest given{.clientJobId = " ", .prompt = "", .imageAttachmentId = "att", .maxFaces = 0, .textured = false,
                      .purpose = ""};
  EXPECT_EQ(model_job_request_body(given).dump(),
            R"({"clientJobId":" ","imageAttachmentId":"att","maxFaces":0,"prompt":"","purpose":"","textured":false})");
}

}  // namespace
}  // namespace kiv
