/*
 * Pins the JSON built from backend failures and jobs, and the removal of remote addresses from
 * JSON. Expected values are compared whole, so a member that slips through from the backend fails
 * a test as surely as a missing one. The error helper and the message wrapper share one fallback
 * code, while the redaction edits its argument in place.
 */
#include "media/host_media_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

// Marker and message are fixed here, so equality with this value also shows that backend wording
// was dropped.
Json error_of(const Json& code, const Json& status, const Json& retryable) {
  return Json{{"code", code},
              {"marker", "kiv_backend_command_error_v1"},
              {"message", "Kiv Server media request failed."},
              {"retryable", retryable},
              {"status", status}};
}

TEST(MediaRequestError, KeepsOnlyAcceptableCodesAndNeverTheBackendsWording) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string text;
    Json expected;
  };
  // A code of 100 letters is kept and one of 101 falls back. Status passes through with its type,
  // so the text "429" stays text, while retryable is true only for a real boolean.
  const Case cases[] = {
      {"Media request cancelled", error_of("media_request_failed", nullptr, false)},
      {R"({"code":"rate_limited","message":"slow down","status":429,"retryable":true})",
       error_of("rate_limited", 429, true)},
      {R"({"code":"a.b"})", error_of("media_request_failed", nullptr, false)},
      {R"({"code":"a-b"})", error_of("media_request_failed", nullptr, false)},
      {R"({"code":""})", error_of("media_request_failed", nullptr, false)},
      {R"({"code":")" + hundred + R"(a"})", error_of("media_request_failed", nullptr, false)},
      {R"({"code":")" + hundred + R"("})", error_of(hundred, nullptr, false)},
      {R"({"code":"caf\u00e9"})", error_of("media_request_failed", nullptr, false)},
      {R"({"code":42,"status":"429","retryable":"yes"})", error_of("media_request_failed", "429", false)},
      {R"([1,2])", error_of("media_request_failed", nullptr, false)},
  };
  for (const auto& c : cases) {
    const Json error = media_request_error(c.text);
    EXPECT_EQ(error, c.expected) << c.text;
    // JSON equality takes 429 and 429.0 as equal; comparing the text also pins the number's form.
    EXPECT_EQ(error.dump(), c.expected.dump()) << "members in byte order";
  }
}

TEST(HostMediaMessage, ShowsOnlyTheJobsIdAndErrorCode) {
  // A null job still yields an error object with the fallback code.
  EXPECT_EQ(host_media_message("timeout", nullptr).dump(),
            R"({"hostMedia":{"job":{"error":{"code":"media_request_failed"}},"jobId":null,"kind":"timeout"}})");
  const Json job = {{"id", "job-7"},
                    {"status", "failed"},
                    {"error", {{"code", "content_blocked"}, {"message", "backend words"}}},
                    {"resultUrl", "https://x"}};
  EXPECT_EQ(host_media_message("job", job),
            (Json{{"hostMedia", {{"job", {{"error", {{"code", "content_blocked"}}}}}, {"jobId", "job-7"}, {"kind", "job"}}}}));
  // The id keeps its JSON type, so 5 is not turned into text.
  EXPECT_EQ(host_media_message("job", Json{{"id", 5}})["hostMedia"]["jobId"], 5);
  EXPECT_EQ(host_media_message("job", Json{{"id", 5}, {"error", {{"code", "x.y"}}}})["hostMedia"]["job"]["error"]["code"],
            "media_request_failed");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(RedactRemoteUrls, ReplacesEveryTextHoldingAWebAddressAndNoName) {
  Json value = {{"http://name", "see http://cdn.example/a.png"},
                {"nested", {{"list", {"https://x", "HTTPS://upper", "ftp://other", 7, nullptr, true}}}},
                {"plain", "no address"},
                {"deep", {{"deeper", {{"url", "prefix https://y.example"}}}}}};
  redact_remote_urls(value);
  // The whole text is replaced, not just the address in it. The match is case-sensitive, and
  // member names stay as they are.
  EXPECT_EQ(value, (Json{{"http://name", "[remote URL omitted]"},
                         {"nested", {{"list", {"[remote URL omitted]", "HTTPS://upper", "ftp://other", 7, nullptr, true}}}},
                         {"plain", "no address"},
                         {"deep", {{"deeper", {{"url", "[remote URL omitted]"}}}}}}));
  // A bare text at the top level is replaced too, not only members of containers.
  Json text = "http://a";
  redact_remote_urls(text);
  EXPECT_EQ(text, "[remote URL omitted]");
}

}  // namespace
}  // namespace kiv
