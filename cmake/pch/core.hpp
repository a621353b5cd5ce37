// The standard and third-party headers most translation units include, precompiled once
// per group of targets compiled alike and reused by every library and test program of the
// group instead of parsed in each file. Only headers whose meaning does not depend on the
// including file belong here.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Asio only where the target is configured for it (standalone, its options defined).
#if defined(ASIO_STANDALONE)
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#endif
