#pragma once

// The application's own commands: locale, page log lines, windows, web links, the
// diagnostics export and updates.
#include <optional>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "runtime/ui_locale.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidTurnPerfLog = "Invalid turn performance log";
inline constexpr std::string_view kInvalidRendererLog = "Invalid renderer error log";

// Trims Unicode white space, lower-cases ASCII letters and keeps the supported locale the
// first two characters name ("zh" gives "zh-CN", "en" gives "en"); none otherwise. A
// supported locale becomes the application's UI locale; an unsupported one changes nothing.
std::optional<std::string> set_ui_locale(UiLocale& ui_locale, std::string_view locale);

// Writes a page log line to the standard error stream in one write when it starts with one
// of the prefixes, has at most 500 characters and no line break; false writes nothing.
bool is_turn_perf_line(std::string_view line);
bool is_renderer_log_line(std::string_view line);
void write_stderr_line(std::string_view line);

void register_app_commands(CommandRegistry& registry);

}  // namespace kiv
