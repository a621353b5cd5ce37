#pragma once

#include <string_view>

namespace kiv {

// The program's own version: sent to the backend, stamped into the builtin files and
// reported as the current version of update checks.
inline constexpr std::string_view kAppVersion = "0.10.0";

// The application's identifier: its data folder's name and the bundle name in reports.
inline constexpr std::string_view kAppIdentifier = "app.velmor.kiv";

// Names the page's front-end stack in status answers and diagnostics (20 characters).
inline constexpr std::string_view kFrontendIdentifier = "React 19 + Vite + TS";
static_assert(kFrontendIdentifier.size() == 20);

}  // namespace kiv
