// A finished image job's picture saved into the project: which record and id are used,
// the file's name and kind, both modes' limits, redirects and cancellation.
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "media/media_download.hpp"
#include "media/media_job_fixture.hpp"

namespace kiv {
namespace {

using testing::png_bytes;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Runs the download against a scripted local server in its two modes. Page mode reports failures
// as JSON envelopes and has no cancel flag; harness mode takes a flag, and its failures are
// compared with the shared message constants.
class ImageJobDownload : public testing::MediaJobTest {
 protected:
  // Serves GET /api/images/jobs/<id> from `job` and files below /files/.
  void serve(Json job, ScriptedReply file = {.body = png_bytes(64)}) {
    // The script runs later, while a download is under way, so it holds copies of the job and the
    // file reply. Whatever is not a job path gets the file, which lets tests pick file addresses
    // freely.
    server_.set_script([job, file](const RecordedRequest& request) {
      if (request.path.starts_with("/api/images/jobs/")) return ScriptedReply{.body = job.dump()};
      return file;
    });
  }

  std::expected<Json, std::string> page(BackendDownloadImageJobResultRequest request,
                                        MediaDownloadOptions options = {}) {
    return run(download_image_job_result(app_, config(), std::move(request), nullptr, false, options));
  }
  // The default argument is evaluated on each call, so runs that pass no flag get a fresh one that
  // nobody cancels.
  std::expected<Json, std::string> harness(BackendDownloadImageJobResultRequest request,
                                           std::shared_ptr<RunCancelFlag> flag = std::make_shared<RunCancelFlag>()) {
    return run(download_image_job_result(app_, config(), std::move(request), std::move(flag), true));
  }

  // Suits page mode only, where the error text is an envelope that parses as JSON.
  static std::string message(const std::string& envelope) { return Json::parse(envelope)["message"]; }
};

BackendDownloadImageJobResultRequest request(std::optional<std::string> job_id, std::optional<std::string> url = {},
                                             std::optional<std::string> image_id = {}) {
  BackendDownloadImageJobResultRequest made;
  made.jobId = std::move(job_id);
  made.url = std::move(url);
  made.imageId = std::move(image_id);
  return made;
}

// The name, without extension, of a picture whose id cannot serve as a file name: 16 hex digits,
// the first 8 bytes of the SHA-256 of its content.
std::string digest_stem(const std::string& bytes) { return "image-" + sha256_hex(bytes).substr(0, 16); }

TEST_F(ImageJobDownload, ChoosesTheRecordAndTheIds) {
  const std::string bytes = png_bytes(64);
  // Adds the download address, so a case that leaves out this helper is a record without one.
  auto record = [&](Json members) {
    members.emplace("url", file_url("/files/a.png"));
    return members;
  };
  // The first entry of result.images wins, and if it has no address the second is not tried. An
  // empty list falls through to "image". A null "image" still counts as a record and fails for its
  // missing address. Ids such as "..", "a/b" and the empty text are reported unchanged, but the
  // file is then named after the bytes. A record with only an attachmentId uses it for both ids.
  const struct {
    Json job;
    std::string expected;  // "<imageId>|<attachmentId>|<file name>" or the failure message
  } cases[] = {
      {{{"result", {{"images", {record({{"id", "img-1"}})}}}}}, "img-1|img-1|img-1.png"},
      {{{"result", {{"images", Json::array()}}}, {"image", record({{"id", "solo"}, {"attachmentId", "att"}})}},
       "solo|att|solo.png"},
      {{{"result", {{"images", {{{"id", "first"}}, record({{"id", "second"}})}}}}}, "image record has no download url"},
      {{{"result", {{"images", 5}}}}, "image job has no image record"},
      {Json::object(), "image job has no image record"},
      {{{"image", nullptr}}, "image record has no download url"},
      {{{"image", record({{"attachmentId", "att-9"}})}}, "att-9|att-9|att-9.png"},
      {{{"image", record({{"id", ".."}, {"attachmentId", "att"}})}}, "..|att|" + digest_stem(bytes) + ".png"},
      {{{"image", record({{"id", "a/b"}})}}, "a/b|a/b|" + digest_stem(bytes) + ".png"},
      {{{"image", record({{"id", ""}})}}, "||" + digest_stem(bytes) + ".png"},
  };
  for (const auto& c : cases) {
    serve(c.job);
    auto result = page(request(" job 1 ", std::nullopt, std::nullopt));
    std::string got;
    if (result) {
      got = (*result)["imageId"].get<std::string>() + "|" + (*result)["attachmentId"].get<std::string>() + "|" +
            std::filesystem::path((*result)["path"].get<std::string>()).filename().string();
      // The stored file must hold the served bytes unchanged, whichever name was chosen.
      EXPECT_EQ(read_file((*result)["path"].get<std::string>()), bytes);
    } else {
      got = message(result.error());
    }
    EXPECT_EQ(got, c.expected) << c.job.dump();
  }
  // " job 1 " was trimmed first, then its inner space was percent-encoded for the path.
  EXPECT_EQ(server_.requests().front().path, "/api/images/jobs/job%201");
}

TEST_F(ImageJobDownload, ClockIdsAreNamedAfterTheBytes) {
  // A numeric id is no id: the image id comes from the clock, the file from the bytes, so
  // two results of one millisecond never share a file.
  serve({{"image", {{"id", 42}, {"url", file_url("/files/a.png")}, {"width", 8}}}});
  auto first = page(request("j", std::nullopt, std::nullopt));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)["imageId"].get<std::string>().starts_with("image-"));
  // With no usable id in the record, the attachment id follows the generated image id.
  EXPECT_EQ((*first)["attachmentId"], (*first)["imageId"]);
  // Id and file name both begin with "image-" but differ in source: the rest of the name is the
  // digest, so it can be predicted here while the id cannot.
  EXPECT_EQ(std::filesystem::path((*first)["path"].get<std::string>()).filename(), digest_stem(png_bytes(64)) + ".png");
  // One byte more than the first picture gives another digest and so another file.
  serve({{"image", {{"url", file_url("/files/b.png")}}}}, {.body = png_bytes(65)});
  auto second = page(request(std::nullopt, file_url("/files/b.png"), std::nullopt));
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)["path"], (*first)["path"]);
  EXPECT_EQ(asset_count(), 2u);
}

// The record has no attachmentId, so "img-7" fills both id keys, and its unknown member "ignored"
// must not reach the result.
TEST_F(ImageJobDownload, ResultHasItsThirteenKeys) {
  const Json image = {{"id", "img-7"},          {"url", file_url("/files/a.png")}, {"width", 1024},
                      {"height", 768},          {"contentType", "image/png"},     {"model", "m"},
                      {"quality", "high"},      {"hasAlpha", true},               {"credits", 3},
                      {"ignored", "x"}};
  serve({{"image", image}});
  auto result = page(request("job-1", std::nullopt, std::nullopt));
  ASSERT_TRUE(result) << result.error();
  const Json expected = {{"ok", true},           {"attachmentId", "img-7"}, {"imageId", "img-7"},
                         {"path", (assets() / "img-7.png").string()},
                         {"url", file_url("/files/a.png")}, {"width", 1024},   {"height", 768},
                         {"contentType", "image/png"}, {"model", "m"},     {"quality", "high"},
                         {"hasAlpha", true},       {"credits", 3},           {"jobId", "job-1"}};
  EXPECT_EQ(*result, expected);

  // An address given by the caller: the job is not read, the record keys are null.
  auto direct = page(request("job-2", "  " + file_url("/files/a.png") + " ", " own "));
  ASSERT_TRUE(direct) << direct.error();
  // The caller's image id is returned with its spaces, while the address and the file name are
  // trimmed: " own " is stored as own.png.
  EXPECT_EQ((*direct)["imageId"], " own ");
  EXPECT_EQ((*direct)["url"], file_url("/files/a.png"));
  // The job id is echoed although that job was never fetched.
  EXPECT_EQ((*direct)["jobId"], "job-2");
  EXPECT_EQ((*direct)["width"], nullptr);
  EXPECT_EQ((*direct)["credits"], nullptr);
  EXPECT_EQ((*direct)["path"], (assets() / "own.png").string());
  EXPECT_EQ(server_.requests().size(), 3u);  // one job read, two files

  // An image id alone names nothing to download.
  auto neither = page(request(std::nullopt, std::nullopt, "x"));
  EXPECT_EQ(message(neither.error()), "jobId or url is required");
}

TEST_F(ImageJobDownload, TheBytesDecideTheExtensionAndOtherBytesAreRefused) {
  // The JPEG signature at the start outweighs the record's claim of image/png, so the file ends in
  // .jpg.
  const std::string jpeg = "\xff\xd8\xff\xe0 jpeg body";
  serve({{"image", {{"id", "photo"}, {"url", file_url("/f")}, {"contentType", "image/png"}}}}, {.body = jpeg});
  auto stored = page(request("j", std::nullopt, std::nullopt));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["path"], (assets() / "photo.jpg").string());
  EXPECT_EQ(read_file(assets() / "photo.jpg"), jpeg);

  // An HTML page sent in place of a picture must be refused, not stored under a picture's name.
  serve({{"image", {{"id", "page"}, {"url", file_url("/f")}}}}, {.body = "<html>login</html>", .content_type = "text/html"});
  auto refused = page(request("j", std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  // Comparing the whole envelope also pins that the refusal is not retryable and carries no
  // status.
  EXPECT_EQ(Json::parse(refused.error()),
            Json::parse(R"({"code":"image_download_failed","marker":"kiv_backend_command_error_v1","message":"generated image could not be downloaded","retryable":false,"status":null})"));
  // Harness mode refuses the same bytes with its own text.
  EXPECT_EQ(harness(request(std::nullopt, file_url("/f"), "page")).error(), kMediaDownloadFailed);
  EXPECT_FALSE(std::filesystem::exists(assets() / "page.png"));
}

TEST_F(ImageJobDownload, HarnessModeCapAndTexts) {
  server_.set_script([](const RecordedRequest& request) {
    // The cap is inclusive: a file of exactly the cap is stored, and one byte more is refused.
    const std::size_t size = request.path == "/exact" ? kMaxGeneratedImageBytes : kMaxGeneratedImageBytes + 1;
    // The body is the 8-byte PNG signature, so the filler is size - 8 to make the total exact. A
    // chunked reply carries no Content-Length, so there the cap can only be enforced by counting
    // bytes as they arrive.
    return ScriptedReply{.body = "\x89PNG\r\n\x1a\n", .filler_bytes = size - 8, .chunked = request.path == "/over-chunked"};
  });
  auto exact = harness(request(std::nullopt, file_url("/exact"), "big"));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(std::filesystem::file_size(assets() / "big.png"), kMaxGeneratedImageBytes);
  EXPECT_EQ(harness(request(std::nullopt, file_url("/over"), "bigger")).error(), kMediaDownloadTooLarge);
  EXPECT_EQ(harness(request(std::nullopt, file_url("/over-chunked"), "bigger")).error(), kMediaDownloadTooLarge);
  // Being a loopback address is not enough: this one differs from the test server's and is
  // refused.
  EXPECT_EQ(harness(request(std::nullopt, "http://127.0.0.2/x", std::nullopt)).error(), kInvalidMediaUrl);
  // Neither oversized reply may leave a partial file behind.
  EXPECT_FALSE(std::filesystem::exists(assets() / "bigger.png"));
}

TEST_F(ImageJobDownload, CancelledDuringTheFetchWritesNothing) {
  auto flag = std::make_shared<RunCancelFlag>();
  server_.set_script([flag](const RecordedRequest&) {
    // The run is cancelled once the request is on its way, before the body arrives.
    flag->cancel();
    // The gaps between chunks keep the transfer open long enough for the cancellation to take
    // effect in the middle of it.
    return ScriptedReply{.body = png_bytes(16), .chunks = {"a", "b", "c"}, .chunk_gap = std::chrono::milliseconds(50)};
  });
  auto result = harness(request(std::nullopt, file_url("/f"), "late"), flag);
  EXPECT_EQ(result.error(), kMediaDownloadCancelled);
  // One recorded request shows that the run was stopped during the fetch, not before it began.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(asset_count(), 0u);
}

TEST_F(ImageJobDownload, PageModeRedirectsAndCap) {
  server_.set_script([this](const RecordedRequest& request) {
    const std::string& path = request.path;
    if (path.starts_with("/hop/")) {
      // The number after "/hop/" counts down and /hop/0 leads to the file, so /hop/N costs N + 1
      // redirects: /hop/9 takes ten and /hop/10 eleven.
      const int left = std::stoi(path.substr(5));
      const std::string next = left == 0 ? "/file" : "/hop/" + std::to_string(left - 1);
      return ScriptedReply{.status = 302, .headers = {{"Location", next}}};
    }
    if (path == "/offsite") return ScriptedReply{.status = 302, .headers = {{"Location", "http://example.com/x.png"}}};
    if (path == "/large") return ScriptedReply{.body = png_bytes(8), .filler_bytes = 40'000'000 - 8};
    // Chunked and one byte over the cap, so the excess shows only while reading.
    if (path == "/too-large") return ScriptedReply{.body = png_bytes(8), .filler_bytes = kMaxPageImageBytes + 1 - 8, .chunked = true};
    if (path == "/gone") return ScriptedReply{.status = 404};
    return ScriptedReply{.body = png_bytes(32)};
  });
  // Reduces a result to "stored" or the envelope's code, so each check below fits one line.
  auto code = [](const std::expected<Json, std::string>& result) -> std::string {
    return result ? "stored" : Json::parse(result.error())["code"].get<std::string>();
  };
  // Ten redirects are followed, each target checked; the eleventh fails as a send failure.
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/hop/9"), "ten"))), "stored");
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/hop/10"), "eleven"))), "network_error");
  // Taken before the call so that only the offsite download's own requests are counted.
  const auto before = server_.requests().size();
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/offsite"), "off"))), "network_error");
  EXPECT_EQ(server_.requests().size(), before + 1);  // nothing went to the plain http address
  // A plain http address given directly fails with the same code as one reached by redirect.
  EXPECT_EQ(code(page(request(std::nullopt, "http://192.0.2.1/x.png", "off"))), "network_error");
  // An answer with an error status is a failed download, not a network error.
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/gone"), "gone"))), "image_download_failed");
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/large"), "large"))), "stored");
  EXPECT_EQ(std::filesystem::file_size(assets() / "large.png"), 40'000'000u);
  // Page mode reports an oversized picture under the general download code; harness mode has a
  // separate text for it.
  EXPECT_EQ(code(page(request(std::nullopt, file_url("/too-large"), "huge"))), "image_download_failed");
  EXPECT_FALSE(std::filesystem::exists(assets() / "huge.png"));
  // The download that ran out of redirects must not leave a file either.
  EXPECT_FALSE(std::filesystem::exists(assets() / "eleven.png"));
}

}  // namespace
}  // namespace kiv
