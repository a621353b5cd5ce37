/*
 * Runs backend commands by name with JSON arguments and checks the JSON or the error they answer
 * with. Each test gets its own registry and an app rooted in a temporary home, which is where the
 * session file lands. The session commands are tied together by a generation number that a caller
 * gets from one answer and passes to the next call, so their order matters. The other commands
 * reach a fake server through the config in their arguments.
 */
#include "backend/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/run_to_completion.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;

class BackendCommandsTest : public ::testing::Test {
 protected:
  BackendCommandsTest() { register_backend_commands(registry_); }

  // Runs a command whichever way it is registered: a blocking body is called directly, an
  // asynchronous one is driven on the app's io context until it has a result. An unknown name
  // throws, so it cannot be mistaken for an error answered by a command.
  CommandResult call(const std::string& name, const Json& args) {
    const auto* command = registry_.find(name);
    if (!command) throw std::runtime_error("not registered: " + name);
    if (command->kind == BodyKind::blocking) return std::get<SyncBody>(command->body)(app_, args);
    return testing::run_to_completion(app_.io_context(), std::get<AsyncBody>(command->body)(app_, args));
  }

  // The null token makes this a signed-out config; a test that needs a token sets one on a copy.
  Json config_for(const FakeBackend& server) const {
    return {{"baseUrl", server.base_url()},
            {"installationId", "install-1"},
            {"modelId", "m"},
            {"authorizationToken", nullptr}};
  }

  // The order matters: the app takes its root from the home, so the home must be built first, and
  // it is destroyed after the app.
  testing::ScopedTempHome home_;
  AppHandle app_{home_.root(), nullptr, 2};
  CommandRegistry registry_;
};

TEST_F(BackendCommandsTest, SessionCommandsThroughTheStore) {
  const auto loaded = call("load_kiv_session", Json::object());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)["session"], nullptr);
  const auto path = (*loaded)["path"].get<std::string>();
  EXPECT_TRUE(path.starts_with(home_.root().string())) << path;
  EXPECT_TRUE(path.ends_with("/app.velmor.kiv/auth/kiv-session.json")) << path;
  // No starting number is assumed. Later checks count from this one: plus 1 after the save, plus 2
  // after the clear.
  const auto generation = (*loaded)["nativeSessionGeneration"].get<std::uint64_t>();

  const Json session = {{"accessToken", "a"}, {"refreshToken", "cmd-r1"}, {"user", {{"id", "u"}}}};
  const auto saved =
      call("save_kiv_session",
           {{"request", {{"session", session}, {"newLogin", true}, {"expectedNativeSessionGeneration", generation}}}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, (Json{{"nativeSessionGeneration", generation + 1}, {"ok", true}, {"path", path}}));
  std::stringstream file;
  file << std::ifstream(path).rdbuf();
  EXPECT_EQ(Json::parse(file.str()), session);
  // The file holds the tokens as plain JSON, so its mode must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto refused = call("save_kiv_session", {{"request", {{"session", session}, {"newLogin", nullptr}}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `request` for command `save_kiv_session`"))
      << refused.error();

  // A logout must name the generation it expects. Neither this refusal nor the refused save moves
  // the number on, since the next clear still matches generation + 1.
  EXPECT_EQ(call("clear_kiv_session", {{"forLogout", true}}), std::unexpected(Json("Kiv session has changed")));
  const auto cleared =
      call("clear_kiv_session", {{"forLogout", true}, {"expectedNativeSessionGeneration", generation + 1}});
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(
      *cleared,
      (Json{{"nativeSessionGeneration", generation + 2}, {"ok", true}, {"path", path}, {"refreshToken", "cmd-r1"}}));
  // Without the logout flag a null generation is accepted. The session is already gone, and the
  // answer then leaves the refreshToken key out instead of setting it to null.
  const auto quiet = call("clear_kiv_session", {{"forLogout", nullptr}, {"expectedNativeSessionGeneration", nullptr}});
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_FALSE(quiet->contains("refreshToken"));
}

TEST_F(BackendCommandsTest, BackendCommandsAnswerThroughThePool) {
  FakeBackend server([](const auto& request) {
    if (request.path == "/api/auth/me") return ScriptedReply{.status = 401, .body = R"({"error":{"code":"x"}})"};
    return ScriptedReply{.body = R"({"ok":1})"};
  });
  const Json config = config_for(server);
  EXPECT_EQ(call("backend_auth_email_login", {{"config", config}, {"request", {{"email", "e"}, {"password", "p"}}}}),
            (Json{{"ok", 1}}));
  EXPECT_EQ(call("backend_desktop_brelo_session", {{"config", config}, {"sessionId", "s 1"}, {"handoffVerifier", "v"}}),
            (Json{{"ok", 1}}));
  // The space in "s 1" must be escaped to stay inside one path segment.
  EXPECT_EQ(server.requests().back().path, "/api/auth/desktop/brelo/sessions/s%201");

  auto signed_in = config;
  signed_in["authorizationToken"] = "t";
  const auto me = call("backend_auth_me", {{"config", signed_in}});
  ASSERT_FALSE(me.has_value());
  // The error is a JSON string whose text is itself JSON, hence the second parse. Its code comes
  // from the server's 401 body.
  EXPECT_EQ(Json::parse(me.error().get<std::string>())["code"], "x");

  const auto no_request = call("backend_auth_logout", {{"config", config}});
  ASSERT_FALSE(no_request.has_value());
  EXPECT_TRUE(
      no_request.error().get<std::string>().starts_with("invalid args `request` for command `backend_auth_logout`"));
  // An empty object lacks the settings a config needs, and the message names that argument, not
  // the request.
  const auto bad_config = call("backend_upload_profile_avatar", {{"config", Json::object()}, {"request", 1}});
  ASSERT_FALSE(bad_config.has_value());
  EXPECT_TRUE(bad_config.error().get<std::string>().starts_with(
      "invalid args `config` for command `backend_upload_profile_avatar`"));
}

}  // namespace
}  // namespace kiv
