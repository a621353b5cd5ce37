#pragma once

// The Quick window, deep links and the second start.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr std::string_view kQuickWindowLabel = "quick-kiv";
inline constexpr std::string_view kDeepLinkEvent = "kiv-deep-link";
// The page receives "kiv-deep-link" before a linked Quick window opens.
inline constexpr std::chrono::milliseconds kQuickWindowLinkDelay{650};

// Creates the Quick window or shows and focuses it, under one process-wide lock. Runs only
// on blocking worker threads.
std::expected<void, std::string> show_quick_window(AppHandle& app);

struct ParsedLink {
  std::string scheme;
  std::string host;
  std::string path;
};

// Splits an absolute URL into scheme, host and path; none when there is no scheme.
std::optional<ParsedLink> parse_link(std::string_view url);

// Whether a link asks for the Quick window: scheme exactly `kiv` and host "quick-kiv", or a
// path that is "quick-kiv" once its leading and trailing "/" are removed.
bool opens_quick_window(const ParsedLink& link);

// Emits "kiv-deep-link" with the `kiv` links among the URLs, in order, and when one of them
// asks for it opens the Quick window after a short delay (once per call).
void emit_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls);

// A second start hands over its arguments: exactly one argument after the program path that
// is a `kiv` link becomes a link notification; then the main window comes forward.
void handle_second_instance(AppHandle& app, const std::vector<std::string>& arguments);

}  // namespace kiv
