#include "backend/responses_smoke_run.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "base/time.hpp"

namespace kiv {
namespace {

TEST(ResponsesSmokeRun, ABlankTokenLeavesNothingRegistered) {
  AppHandle app{std::filesystem::temp_directory_path(), nullptr, 1};
  RunRegistry runs;
  BackendCommandConfig config;
  config.baseUrl = "http://127.0.0.1:9";
  config.installationId = "install-1";
  config.modelId = "m";
  config.authorizationToken = " ";
  const auto before = unix_millis_now();
  std::optional<BackendReply> reply;
  asio::co_spawn(app.io_context(), backend_responses_smoke(app, config, runs),
                 [&](std::exception_ptr, BackendReply answer) { reply = std::move(answer); });
  app.io_context().run();
  const auto after = unix_millis_now();
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(Json::parse(reply->error())["code"], "auth_required");
  for (auto ms = before; ms <= after; ++ms) {
    EXPECT_FALSE(runs.is_active("gtk-responses-smoke-" + std::to_string(ms)));
  }
  // Settings that make no client end the call before a run id exists.
  config.baseUrl = "ftp://example.com";
  reply.reset();
  asio::co_spawn(app.io_context(), backend_responses_smoke(app, config, runs),
                 [&](std::exception_ptr, BackendReply answer) { reply = std::move(answer); });
  app.io_context().restart();
  app.io_context().run();
  EXPECT_EQ(Json::parse(reply.value().error())["code"], "invalid_configuration");
}

}  // namespace
}  // namespace kiv
