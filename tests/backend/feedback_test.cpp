/*
 * Checks what a feedback submission sends and how a given feedback type is reduced to a fixed set.
 * The submission goes to a fake server and its body is read back from the recorded requests; the
 * type mapping is called directly.
 */
#include "backend/feedback.hpp"

#include <gtest/gtest.h>

#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "platform/os_version.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;

TEST(Feedback, TheClientEnvironmentCarriesTheOperatingSystemVersionOrNull) {
  FakeBackend server([](const auto&) { return ScriptedReply{.body = R"({"id":"f1"})"}; });
  const FeedbackSubmitRequest request{"suggestion", std::nullopt, "more", std::nullopt, std::nullopt, Json(7)};
  // The version is an argument, so one case can read it from a fixture file and the other can
  // leave it out. An absent version is sent as null, not dropped.
  const std::pair<std::optional<std::string>, Json> cases[] = {
      {read_os_version(KIV_BACKEND_FIXTURES "/os-release"), "Kiv Test Linux 1 (fixture)"},
      {std::nullopt, nullptr},
  };
  for (const auto& [os_version, expected] : cases) {
    const auto reply = backend_submit_feedback(testing::signed_in_config(server.base_url()), request, os_version);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, (Json{{"id", "f1"}}));
    const Json body = Json::parse(server.requests().back().body);
    EXPECT_EQ(body["context"], (Json{{"clientContext", 7},
                                     {"native",
                                      {{"appVersion", "0.10.0"},
                                       {"arch", "x64"},
                                       {"osVersion", expected},
                                       {"platform", "linux"}}}}));
  }
}

// Types are trimmed but keep their case: " suggestion\t" is recognised, while "Bug" becomes
// "other", as an empty or unknown type does.
TEST(Feedback, TypesAreNormalisedExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"bug", "bug"},           {"issue", "bug"},       {"feature", "feature"}, {"request", "feature"},
      {" suggestion\t", "suggestion"}, {"other", "other"}, {"Bug", "other"},     {"ISSUE", "other"},
      {"", "other"},            {"idea", "other"},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(normalize_feedback_type(given), sent) << given;
}

}  // namespace
}  // namespace kiv
