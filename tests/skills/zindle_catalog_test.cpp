// The Zindle catalogue commands: the path, query and body each sends, the defaults, the
// refused path segments, and the settings error winning over a bad segment.
#include <gtest/gtest.h>

#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "skill_fixture.hpp"

namespace kiv {
namespace {

// Sends the catalogue commands to a fake server and checks the recorded requests, or checks that
// none was recorded. The path comes from the command's arguments, while address and token come
// from the config that is added to each call. The server keeps its requests for the length of a
// test, so the tests count them to show that one call sends one request and that a refused call
// sends none. The reply has a fixed body, which makes it easy to see that it is handed back as it
// came.
class ZindleCatalog : public testing::KivSkills {
 protected:
  Json config(const std::string& base_url) const {
    return {{"baseUrl", base_url}, {"installationId", "install-1"}, {"modelId", "m"}, {"authorizationToken", "access-1"}};
  }
  testing::FakeBackend server_{[](const testing::RecordedRequest&) {
    return testing::ScriptedReply{.status = 200, .body = R"({"from":"server"})"};
  }};
};

TEST_F(ZindleCatalog, ReadsSendTheShapedPathAndHandTheReplyBack) {
  struct Case {
    std::string command;
    Json args;
    std::string path;
  };
  // A channel that is absent, null or blank becomes alpha, and " be ta " is trimmed and then
  // encoded as "be%20ta". kivVersion differs: 0.1.0 stands in when it is absent, but a blank one
  // is sent as an empty value.
  const std::vector<Case> cases = {
      {"backend_get_zindle_catalog", Json::object(), "/api/zindle/catalog?channel=alpha"},
      {"backend_get_zindle_catalog", {{"channel", nullptr}}, "/api/zindle/catalog?channel=alpha"},
      {"backend_get_zindle_catalog", {{"channel", "  "}}, "/api/zindle/catalog?channel=alpha"},
      {"backend_get_zindle_catalog", {{"channel", " be ta "}}, "/api/zindle/catalog?channel=be%20ta"},
      {"backend_get_zindle_skill", {{"skillId", " my_skill-1.2 "}}, "/api/zindle/skills/my_skill-1.2"},
      {"backend_zindle_versions", {{"skillId", "s"}}, "/api/zindle/skills/s/versions?kivVersion=0.1.0"},
      {"backend_zindle_versions", {{"skillId", "s"}, {"kivVersion", " "}}, "/api/zindle/skills/s/versions?kivVersion="},
      {"backend_zindle_versions", {{"skillId", "s"}, {"kivVersion", " 2.0 "}}, "/api/zindle/skills/s/versions?kivVersion=2.0"},
      {"backend_get_zindle_manifest", {{"skillId", "s"}, {"version", " 1.0 "}}, "/api/zindle/skills/s/versions/1.0/manifest"},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    // The table is const and cannot know the server's address, so the config goes into a copy.
    Json args = cases[index].args;
    args["config"] = config(server_.base_url());
    const auto reply = call(cases[index].command, args);
    ASSERT_TRUE(reply) << cases[index].path << ": " << reply.error();
    EXPECT_EQ(*reply, (Json{{"from", "server"}}));
    const auto requests = server_.requests();
    // The exact count shows that the command sent one request, and makes the last one recorded the
    // one to check.
    ASSERT_EQ(requests.size(), index + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, cases[index].path);
    // The token in the config goes out as a bearer header.
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer access-1");
  }
}

TEST_F(ZindleCatalog, UnsafeSegmentsAreRefusedBeforeSendingButAfterTheSettings) {
  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  // Both kinds of slash, the encoded slash "%2F" and the dot segments are refused, because they
  // could change which path the server sees. With both arguments bad, as in "a/b" and "../x", the
  // error names skillId, so it is checked before version.
  const std::vector<Case> cases = {
      {"backend_get_zindle_skill", {{"skillId", "a/b"}}, "skillId contains an unsafe path segment."},
      {"backend_get_zindle_skill", {{"skillId", "a\\b"}}, "skillId contains an unsafe path segment."},
      {"backend_get_zindle_skill", {{"skillId", "a%2Fb"}}, "skillId contains an unsafe path segment."},
      {"backend_get_zindle_skill", {{"skillId", ".."}}, "skillId contains an unsafe path segment."},
      {"backend_zindle_versions", {{"skillId", "."}}, "skillId contains an unsafe path segment."},
      {"backend_get_zindle_manifest", {{"skillId", "a/b"}, {"version", "../x"}}, "skillId contains an unsafe path segment."},
      {"backend_get_zindle_manifest", {{"skillId", "ok"}, {"version", "1/2"}}, "version contains an unsafe path segment."},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    // The config is valid here, which leaves the segment as the sole reason to refuse.
    args["config"] = config(server_.base_url());
    const auto reply = call(c.command, args);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_EQ(reply.error(), c.text) << c.command;
  }
  EXPECT_TRUE(server_.requests().empty());

  // The address scheme and the segment are both wrong, so the error shows which check runs first.
  const auto settings_first = call("backend_get_zindle_skill", {{"config", config("ftp://nowhere")}, {"skillId", ".."}});
  ASSERT_FALSE(settings_first);
  // The settings error is a string holding JSON with a code, unlike the plain sentences of the
  // segment refusals.
  EXPECT_EQ(Json::parse(settings_first.error().get<std::string>())["code"], "invalid_configuration");
}

TEST_F(ZindleCatalog, SyncCheckPostsTheInstalledListUnchanged) {
  // A string, a number and an object with a null show that the elements are passed on without
  // being checked or reshaped.
  const Json installed = Json::array({"a", 2, {{"id", "x"}, {"version", nullptr}}});
  struct Case {
    Json request;
    Json installed;
    Json body;
  };
  // An absent kivVersion becomes 0.1.0, but " 3.0 " keeps its spaces in the body, although the
  // versions command trims the same field for its query.
  const std::vector<Case> cases = {
      {Json::object(), installed, {{"installed", installed}, {"kivVersion", "0.1.0"}}},
      {{{"kivVersion", " 3.0 "}}, Json::array(), {{"installed", Json::array()}, {"kivVersion", " 3.0 "}}},
  };
  for (const auto& c : cases) {
    const auto reply =
        call("backend_sync_zindle", {{"config", config(server_.base_url())}, {"request", c.request}, {"installed", c.installed}});
    ASSERT_TRUE(reply) << reply.error();
    const auto request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/zindle/sync-check");
    EXPECT_EQ(Json::parse(request.body), c.body);
  }
  // The elements are free in form, but the list itself must be an array, so a string is refused.
  EXPECT_FALSE(call("backend_sync_zindle",
                    {{"config", config(server_.base_url())}, {"request", Json::object()}, {"installed", "x"}}));
  // The two requests are those of the table, so the refused call never reached the server.
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace kiv
