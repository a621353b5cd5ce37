#pragma once

// Exchanges the stored refresh token for a new session at Kiv-Server and stores the
// result. One refresh runs at a time; a caller whose token another refresh has just
// rotated gets the refreshed session instead of sending a spent token, and a session
// changed while the request was out is never overwritten.
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/session_store.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {

inline constexpr std::string_view kRefreshPath = "/api/auth/session/refresh";

struct SessionRefreshPlan {
  bool reuse = false;  // the stored access token is fresh: answer with the stored session
  Json session;        // the stored session
  std::uint64_t generation = 0;
  Sha256Digest stored_digest{};
};

std::expected<SessionRefreshPlan, std::string> prepare_session_refresh(NativeSessionStore& store,
                                                                       const std::filesystem::path& path,
                                                                       std::string_view caller_token,
                                                                       std::string_view server_url);

std::expected<Json, std::string> commit_refreshed_session(NativeSessionStore& store, const std::filesystem::path& path,
                                                          std::string_view server_url, const Json& refreshed,
                                                          const Sha256Digest& sent_digest,
                                                          std::uint64_t plan_generation,
                                                          const Sha256Digest& new_digest);

asio::awaitable<std::expected<Json, std::string>> backend_auth_session_refresh(asio::thread_pool& pool,
                                                                               NativeSessionStore& store,
                                                                               BackendCommandConfig config,
                                                                               AuthRefreshRequest request,
                                                                               BackendClientOptions options = {});

}  // namespace kiv
