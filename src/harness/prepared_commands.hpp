#pragma once

// Writing a built command from a task of the asynchronous runtime: the blocking write runs
// on the worker pool while the task waits without holding a thread.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// send_harness_command on the worker pool; a failed worker answers "background task failed: ...".
asio::awaitable<std::expected<void, std::string>> send_prepared_harness_command(AppHandle app, Json command);

// The claimed form of an answer: "answer" with sessionId, requestId, generation,
// claimEpoch and answer.
asio::awaitable<std::expected<void, std::string>> send_claimed_answer(AppHandle app, std::string session_id,
                                                                      std::string request_id,
                                                                      std::uint64_t generation,
                                                                      std::uint64_t claim_epoch, std::string answer);

}  // namespace kiv
