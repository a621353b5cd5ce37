#include "backend/backend_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/backend_request.hpp"
#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "backend/percent_encode.hpp"
#include "backend/server_url.hpp"

namespace kiv {
namespace {

using testing::signed_in_config;

Json envelope_of(const std::string& text) { return Json::parse(text); }

struct ConfigCase {
  std::string name;
  std::string base_url;
  std::string installation_id = "install-1";
  std::optional<std::string> turn_id = std::nullopt;
  std::optional<std::string> token = std::nullopt;
  std::string expected;  // the base URL, or the failure message
  bool fails = false;
};

TEST(BackendClient, ConfigurationTable) {
  const std::string turn_200(200, 'a');
  const std::vector<ConfigCase> cases = {
      {.name = "blanks, final slash and /v1 removed",
       .base_url = "  https://api.example.com/v1/  ",
       .expected = "https://api.example.com"},
      {.name = "/api kept before /v1", .base_url = "https://h.example/api/v1", .expected = "https://h.example/api"},
      {.name = "double /v1 keeps one", .base_url = "https://h.example/v1/v1", .expected = "https://h.example/v1"},
      {.name = "capital V1 kept", .base_url = "https://h.example/V1", .expected = "https://h.example/V1"},
      {.name = "two trailing slashes removed", .base_url = "https://h.example//", .expected = "https://h.example"},
      {.name = "scheme in capitals",
       .base_url = "HTTPS://h.example",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "scheme alone",
       .base_url = "http://",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "blank", .base_url = "  ", .expected = "Kiv-Server configuration is invalid.", .fails = true},
      {.name = "plain http to a remote host",
       .base_url = "http://api.example.com",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "plain http to loopback", .base_url = "http://127.0.0.1:8080/v1", .expected = "http://127.0.0.1:8080"},
      {.name = "plain http to localhost", .base_url = "http://localhost:1", .expected = "http://localhost:1"},
      {.name = "plain http hiding another host",
       .base_url = "http://127.0.0.1\\@evil.example/",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "plain http with credentials",
       .base_url = "http://u:p@127.0.0.1/",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "plain http to ::1", .base_url = "http://[::1]:1", .expected = "http://[::1]:1"},
      {.name = "bad URL reported before a bad installation id",
       .base_url = "ftp://x",
       .installation_id = " ",
       .expected = "Kiv-Server configuration is invalid.",
       .fails = true},
      {.name = "blank installation id",
       .base_url = "https://h",
       .installation_id = " \t",
       .expected = "Kiv installation id is required before calling Kiv-Server APIs.",
       .fails = true},
      {.name = "installation id with a line feed",
       .base_url = "https://h",
       .installation_id = "a\nb",
       .expected = "Kiv installation id is invalid.",
       .fails = true},
      {.name = "installation id with an inner tab",
       .base_url = "https://h",
       .installation_id = "a\tb",
       .expected = "https://h"},
      {.name = "turn id of 200 allowed characters",
       .base_url = "https://h",
       .turn_id = turn_200,
       .expected = "https://h"},
      {.name = "turn id of 201 characters",
       .base_url = "https://h",
       .turn_id = turn_200 + "a",
       .expected = "Kiv billing turn id is invalid.",
       .fails = true},
      {.name = "empty turn id",
       .base_url = "https://h",
       .turn_id = "",
       .expected = "Kiv billing turn id is invalid.",
       .fails = true},
      {.name = "turn id with a leading blank",
       .base_url = "https://h",
       .turn_id = " a",
       .expected = "Kiv billing turn id is invalid.",
       .fails = true},
      {.name = "token with a control character",
       .base_url = "https://h",
       .token = "ab\x01",
       .expected = "Kiv authorization token is invalid.",
       .fails = true},
      {.name = "token of blanks is no token", .base_url = "https://h", .token = "   ", .expected = "https://h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendCommandConfig config = signed_in_config(c.base_url, c.token);
    config.installationId = c.installation_id;
    config.billingTurnId = c.turn_id;
    const auto client = build_backend_client(config);
    if (c.fails) {
      ASSERT_FALSE(client.has_value());
      const auto envelope = envelope_of(client.error());
      EXPECT_EQ(envelope["code"], "invalid_configuration");
      EXPECT_EQ(envelope["message"], c.expected);
      EXPECT_TRUE(envelope["status"].is_null());
      EXPECT_EQ(envelope["retryable"], false);
    } else {
      ASSERT_TRUE(client.has_value()) << client.error();
      EXPECT_EQ(client->base_url, c.expected);
    }
  }
}

TEST(BackendClient, SendsTheDefaultHeadersTrimmed) {
  testing::FakeBackend server;
  auto config = signed_in_config(server.base_url(), "  token-1 ");
  config.installationId = "  install-\xC3\xBC\t1 ";
  config.billingTurnId = "turn_1-A";
  const auto client = build_backend_client(config);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(backend_get(*client, "/api/x").has_value());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("x-kiv-installation-id"), "install-\xC3\xBC\t1");
  EXPECT_EQ(request.header("x-kiv-turn-id"), "turn_1-A");
  EXPECT_EQ(request.header("x-kiv-app-version"), "0.10.0");
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
}

TEST(BackendClient, NoAuthorizationHeaderWithoutToken) {
  testing::FakeBackend server;
  const auto client = build_backend_client(signed_in_config(server.base_url(), " "));
  ASSERT_TRUE(client.has_value());
  EXPECT_FALSE(client->config.authorizationToken.has_value());
  ASSERT_TRUE(backend_get_public(*client, "/api/health").has_value());
  EXPECT_FALSE(server.requests().at(0).header("Authorization").has_value());
  EXPECT_FALSE(server.requests().at(0).header("x-kiv-turn-id").has_value());
}

TEST(ServerUrl, NormalizationTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://API.Example.com:443/", "https://api.example.com"},
      {"  http://h.example:8080/v1/ ", "http://h.example:8080/v1"},
      {"https://h.example/a/../b/./c//", "https://h.example/b/c"},
      {"https://0x7f.1/", "https://127.0.0.1"},
      {"https://[0:0::1]:444", "https://[::1]:444"},
      {"https://b\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"https:h.example/p", "https://h.example/p"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto normalized = normalize_backend_server_url(input);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(*normalized, expected);
  }
  for (const std::string refused :
       {"https://user@h.example", "https://:secret@h.example", "https://h.example?", "https://h.example/#",
        "ftp://h.example", "https://", "https://h:99999", "not a url", "https://a b.example"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(normalize_backend_server_url(refused),
              std::unexpected(std::string("Kiv-Server configuration is invalid")));
  }
}

// KIV_SERVER_URL: plain http only for this machine, any https, normalised; anything else
// is refused with the reason.
TEST(ServerUrl, OverrideAcceptanceTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:40123/", "http://127.0.0.1:40123"},
      {" http://LOCALHOST:9000 ", "http://localhost:9000"},
      {"http://[::1]:7000/api/", "http://[::1]:7000/api"},
      {"http://127.8.9.10", "http://127.8.9.10"},
      {"https://kiv.example.com", "https://kiv.example.com"},
      {"https://Kiv.Example.com:8443/base/", "https://kiv.example.com:8443/base"},
      {"http://kiv.example.com", std::nullopt},
      {"http://192.168.1.4:8787", std::nullopt},
      {"http://0x7f.1:8787", "http://127.0.0.1:8787"},  // read as a browser reads it
      {"http://localhost.example.com", std::nullopt},
      {"https://user:secret@kiv.example.com", std::nullopt},
      {"https://kiv.example.com/?a=1", std::nullopt},
      {"https://kiv.example.com/#top", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"127.0.0.1:8787", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto accepted = server_url_override(input);
    if (expected) {
      ASSERT_TRUE(accepted.has_value()) << accepted.error();
      EXPECT_EQ(*accepted, *expected);
    } else {
      ASSERT_FALSE(accepted.has_value()) << *accepted;
      EXPECT_FALSE(accepted.error().empty());
    }
  }
}

TEST(PercentEncoding, BothEncodersAgree) {
  EXPECT_EQ(encode_query_value("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  EXPECT_EQ(encode_path_segment("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  EXPECT_EQ(encode_path_segment("Az09-._~+?"), "Az09-._~%2B%3F");
}

}  // namespace
}  // namespace kiv
