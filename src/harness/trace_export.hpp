#pragma once

// A session's trace files for the diagnostics export, read under the host lock.
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// [{name, content}] oldest file first. Holds the host lock for the whole call; a host
// without a trace folder yet is given the profile's ".kiv-files/cache/traces" first.
// Failures are the trace reader's texts ("Invalid trace session", "Linked trace
// directory", "Trace is not a regular file", "Trace file too large", read errors).
std::expected<Json, std::string> collect_harness_trace_for_export(const AppHandle& app, std::string_view session_id);

}  // namespace kiv
