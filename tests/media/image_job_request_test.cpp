// The create request of an image job: which check fails first, and the exact body sent.
#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "media/image_job_request.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

std::string repeated(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// A list of equal ids, so the cases that pass also show that duplicates are accepted.
Json ids(std::size_t count, const std::string& id = "item") { return Json(std::vector<std::string>(count, id)); }

// The body sent for the request, or the message of the envelope that refuses it.
Json outcome(Json request) {
  // emplace leaves a member that is already there, so a case names only what it varies, and an
  // empty clientJobId given by a case stays empty.
  request.emplace("clientJobId", "c1");
  request.emplace("prompt", "p");
  auto decoded = records::decode<BackendCreateImageJobRequest>(request);
  // The prefix tells a request that could not be decoded from one the check refused.
  if (!decoded) return "decode: " + decoded.error();
  // The check returns an envelope on refusal and nothing on success; the body is built only for a
  // request that passed, as in real use of the pair.
  if (auto refused = check_image_job_request(*decoded)) {
    const Json envelope = Json::parse(*refused);
    // Refusals share this code and differ only in their message, so the message is what a case
    // compares.
    EXPECT_EQ(envelope["code"], "invalid_configuration");
    EXPECT_EQ(envelope["status"], nullptr);
    EXPECT_EQ(envelope["retryable"], false);
    return envelope["message"];
  }
  return image_job_request_body(*decoded);
}

// The members expected in a body when the case does not set them. "asset" and "square" are
// defaults filled in by the code under test, since the request helper adds neither.
Json body(Json members) {
  members.emplace("clientJobId", "c1");
  members.emplace("prompt", "p");
  members.emplace("purpose", "asset");
  members.emplace("size", "square");
  return members;
}

TEST(ImageJobRequest, ChecksInOrderAndBuildsTheBody) {
  // The id limit counts characters, not bytes: 128 of these three-byte characters pass although
  // they take 384 bytes, and one more is refused.
  const std::string chinese_128 = repeated("\xE5\x9B\xBE", 128);  // 384 bytes
  // Prompt, model, quality, promptElementId and modeReason are trimmed, and blank optional texts
  // are left out. clientJobId is sent as given, though a blank one is refused. Size may be any
  // JSON value, with null giving the default. An image count of 0 is omitted and counts above 2
  // become 2, so 255 is sent as 2, while 256 does not fit eight bits and fails in decoding.
  const struct {
    Json request;
    // An object is the body to be sent; a text is the message of the refusal.
    Json expected;
  } cases[] = {
      // trims and defaults
      {{{"prompt", " \n a cat \t"}}, body({{"prompt", "a cat"}})},
      {{{"clientJobId", " c 1 "}}, body({{"clientJobId", " c 1 "}})},
      {{{"size", nullptr}}, body({})},
      {{{"size", 1024}}, body({{"size", 1024}})},
      {{{"size", {{"w", 1}}}}, body({{"size", {{"w", 1}}}})},
      {{{"size", "wide"}, {"purpose", ""}}, body({{"size", "wide"}, {"purpose", ""}})},
      {{{"model", "  "}, {"quality", " high "}, {"background", ""}, {"promptElementId", " e1 "}},
       body({{"quality", "high"}, {"promptElementId", "e1"}})},
      {{{"transparent", false}}, body({{"transparent", false}})},
      {{{"referenceAttachmentIds", Json::array()}}, body({})},
      {{{"referenceAttachmentIds", {" a ", "b"}}}, body({{"referenceAttachmentIds", {" a ", "b"}}})},
      // the image cap
      {{{"numImages", 0}}, body({})},
      {{{"numImages", 1}}, body({{"numImages", 1}})},
      {{{"numImages", 2}}, body({{"numImages", 2}})},
      {{{"numImages", 4}}, body({{"numImages", 2}})},
      {{{"numImages", 255}}, body({{"numImages", 2}})},
      {{{"numImages", 256}}, "decode: invalid value: integer `256`, expected u8"},
      // mode rules
      {{{"mode", "standard"}, {"modeReason", " why "}}, body({{"mode", "standard"}, {"modeReason", "why"}})},
      {{{"mode", "hard"}, {"modeReason", " why "}}, body({{"mode", "hard"}, {"modeReason", "why"}})},
      {{{"modeReason", " why "}}, body({{"modeReason", "why"}})},
      {{{"mode", "hard"}, {"modeReason", "  "}}, "mode must be standard or hard; hard requires modeReason"},
      {{{"mode", "hard"}}, "mode must be standard or hard; hard requires modeReason"},
      {{{"mode", ""}}, "mode must be standard or hard; hard requires modeReason"},
      {{{"mode", "Standard"}}, "mode must be standard or hard; hard requires modeReason"},
      {{{"mode", " standard"}}, "mode must be standard or hard; hard requires modeReason"},
      // reuse
      {{{"reuse", Json::object()}}, body({{"reuse", Json::object()}})},
      {{{"reuse", {{"allow", false}}}}, body({{"reuse", {{"allow", false}}}})},
      {{{"reuse", {{"fresh", true}, {"excludeItemIds", Json::array()}}}},
       body({{"reuse", {{"fresh", true}, {"excludeItemIds", Json::array()}}}})},
      {{{"reuse", {{"excludeItemIds", ids(100)}}}}, body({{"reuse", {{"excludeItemIds", ids(100)}}}})},
      {{{"reuse", {{"excludeItemIds", ids(101)}}}}, "invalid reuse.excludeItemIds"},
      {{{"reuse", {{"excludeItemIds", ids(1, std::string(128, 'x'))}}}},
       body({{"reuse", {{"excludeItemIds", ids(1, std::string(128, 'x'))}}}})},
      {{{"reuse", {{"excludeItemIds", ids(1, std::string(129, 'x'))}}}}, "invalid reuse.excludeItemIds"},
      {{{"reuse", {{"excludeItemIds", ids(1, chinese_128)}}}}, body({{"reuse", {{"excludeItemIds", ids(1, chinese_128)}}}})},
      {{{"reuse", {{"excludeItemIds", ids(1, chinese_128 + "\xE5\x9B\xBE")}}}}, "invalid reuse.excludeItemIds"},
      {{{"reuse", {{"excludeItemIds", ids(1, " ")}}}}, "invalid reuse.excludeItemIds"},
      // the first failure decides
      {{{"prompt", "  "}, {"clientJobId", ""}}, "image prompt is empty"},
      {{{"clientJobId", ""}}, "clientJobId is required"},
      {{{"clientJobId", " "}, {"mode", "x"}}, "clientJobId is required"},
      {{{"mode", "x"}, {"reuse", {{"excludeItemIds", ids(101)}}}}, "mode must be standard or hard; hard requires modeReason"},
  };
  // The last group breaks two rules at once to fix their order: prompt, clientJobId, mode, then
  // reuse. The mode must match exactly, so "Standard" and " standard" fail, and "hard" needs a
  // reason that is not blank. A reason without a mode is accepted.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.request), c.expected) << c.request.dump();
  }
}

TEST(ImageJobRequest, BodyMembersComeOutInByteOrderWithoutNulls) {
  // The nulls stand for optional members sent explicitly without a value; they must vanish from
  // the body, not appear as null.
  const Json request = {{"prompt", "p"},   {"clientJobId", "c"}, {"background", "b"}, {"transparent", true},
                        {"model", nullptr}, {"quality", nullptr}};
  auto decoded = records::decode<BackendCreateImageJobRequest>(request);
  ASSERT_TRUE(decoded);
  // Comparing text instead of JSON values pins the order of the members, with the two defaults
  // sorted in among the given ones.
  EXPECT_EQ(image_job_request_body(*decoded).dump(),
            R"({"background":"b","clientJobId":"c","prompt":"p","purpose":"asset","size":"square","transparent":true})");
}

}  // namespace
}  // namespace kiv
