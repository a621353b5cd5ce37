#pragma once

// One self-contained picture of a session from which the page rebuilds its view and then
// continues with the live events after lastSequence.
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

// Nothing (and no change to any session) when the id names no session; otherwise the
// overdue requests and controls are expired first.
std::optional<Json> build_host_snapshot(HarnessHost& host, std::string_view session_id);

}  // namespace kiv
