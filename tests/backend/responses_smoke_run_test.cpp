/*
 * Checks that a smoke run refused for its blank token or its unusable base URL fails with the
 * matching code, and that the blank token leaves no run registered.
 */
#include "backend/responses_smoke_run.hpp"

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "support/run_to_completion.hpp"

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
  const auto refused = testing::run_to_completion(app.io_context(), backend_responses_smoke(app, config, runs));
  const auto after = unix_millis_now();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Json::parse(refused.error())["code"], "auth_required");
  // The run id ends in the millisecond at which it was made, which the test can't know exactly.
  // Clock readings taken before and after the call enclose it, so every id in that range is tried.
  for (auto ms = before; ms <= after; ++ms) {
    EXPECT_FALSE(runs.is_active("gtk-responses-smoke-" + std::to_string(ms)));
  }
  // Settings that make no client end the call before a run id exists.
  config.baseUrl = "ftp://example.com";
  const auto unconfigured = testing::run_to_completion(app.io_context(), backend_responses_smoke(app, config, runs));
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(Json::parse(unconfigured.error())["code"], "invalid_configuration");
}

}  // namespace
}  // namespace kiv
