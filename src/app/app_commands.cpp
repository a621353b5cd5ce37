/*
 * Registers the application's commands and holds the locale and log line rules behind them. A
 * command that takes an argument decodes it first and answers a command error when that fails,
 * then hands the value to a helper and turns the helper's result into JSON. Log lines from the
 * page pass a prefix, length and line break check before they reach standard error.
 */
#include "app/app_commands.hpp"

#include <unistd.h>

#include "app/app_status.hpp"
#include "app/diagnostics_export.hpp"
#include "app/external_url.hpp"
#include "app/update_commands.hpp"
#include "app/windows.hpp"
#include "base/unicode.hpp"
#include "platform/private_files.hpp"
#include "records/decode.hpp"
#include "runtime/ui_locale.hpp"

namespace kiv {
namespace {

// Counted in Unicode scalar values, not bytes, and the prefix counts too: after the 14 characters
// of "KIV_PERF_TURN " a line has 486 left.
constexpr std::size_t kPageLogMaxChars = 500;

// Prefixes match case-sensitively at the very start, so a line with leading white space is
// refused. A line break is refused even at the end, because the writer adds its own and one
// accepted line must stay one output line.
bool is_page_log_line(std::string_view line, std::initializer_list<std::string_view> prefixes) {
  bool prefixed = false;
  for (const auto prefix : prefixes) prefixed = prefixed || line.starts_with(prefix);
  if (!prefixed) return false;
  if (line.find_first_of("\r\n") != std::string_view::npos) return false;
  return scalar_count(line) <= kPageLogMaxChars;
}

CommandResult ok_object() { return Json{{"ok", true}}; }

// Builds the body shared by both log commands, which differ only in their check and refusal text.
// The returned body keeps the two string views without copying, so they must refer to text that
// outlives the registry, as the literals and constants passed below do.
AsyncBody page_log_command(std::string_view command, bool (*accepts)(std::string_view), std::string_view refusal) {
  return [command, accepts, refusal](AppHandle, Json args) -> asio::awaitable<CommandResult> {
    auto line = records::decode_argument<std::string>(args, command, "line");
    if (!line) co_return command_error(line.error());
    if (!accepts(*line)) co_return command_error(std::string(refusal));
    write_stderr_line(*line);
    co_return Json(nullptr);
  };
}

}  // namespace

std::optional<std::string> set_ui_locale(UiLocale& ui_locale, std::string_view locale) {
  std::string normalised(trim_white_space(locale));
  // Only A to Z are changed, by plain arithmetic, so the result does not depend on the C locale
  // and the bytes of other characters stay as they are.
  for (char& c : normalised) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::optional<std::string> chosen;
  // Only the start is compared: " EN-us " becomes "en-us" and gives "en", and "zh-TW" gives
  // "zh-CN".
  if (normalised.starts_with("zh")) chosen = "zh-CN";
  else if (normalised.starts_with("en")) chosen = "en";
  if (chosen) ui_locale.store(*chosen);
  return chosen;
}

bool is_turn_perf_line(std::string_view line) { return is_page_log_line(line, {"KIV_PERF_TURN "}); }

bool is_renderer_log_line(std::string_view line) {
  return is_page_log_line(line, {"KIV_RENDERER_ERROR ", "KIV_RENDERER_DIAG "});
}

void write_stderr_line(std::string_view line) {
  // One write per line so that lines written at the same time never interleave.
  std::string text(line);
  // Appended before writing, so that text and line break go out together.
  text.push_back('\n');
  std::size_t written = 0;
  while (written < text.size()) {
    // write() may take fewer bytes than asked, so the loop goes on from the first unsent byte. An
    // error drops the rest without a report, since the function returns nothing.
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void register_app_commands(CommandRegistry& registry) {
  registry.define_sync("set_ui_locale", [](AppHandle& app, const Json& args) -> CommandResult {
    auto locale = records::decode_argument<std::string>(args, "set_ui_locale", "locale");
    if (!locale) return command_error(locale.error());
    const auto chosen = set_ui_locale(*managed_ui_locale(app), *locale);
    // An unsupported locale is answered with null, not with an error.
    return chosen ? Json(*chosen) : Json(nullptr);
  });

  registry.define_async("perf_log_turn", page_log_command("perf_log_turn", is_turn_perf_line, kInvalidTurnPerfLog));
  registry.define_async("renderer_log_error",
                        page_log_command("renderer_log_error", is_renderer_log_line, kInvalidRendererLog));

  // Answers ok even without a shell, when there is no window to show.
  registry.define_sync("show_main_window", [](AppHandle& app, const Json&) -> CommandResult {
    if (app.shell()) app.shell()->show_main_window();
    return ok_object();
  });

  // The shell's show_quick_window may be called only from blocking worker threads, so this cannot
  // be a synchronous command like show_main_window.
  registry.define_blocking("show_quick_kiv", [](AppHandle& app, const Json&) -> CommandResult {
    auto shown = show_quick_window(app);
    if (!shown) return command_error(shown.error());
    return ok_object();
  });

  // The status body never fails: a computation that fails answers the fallback record.
  registry.define_blocking("get_app_status", [](AppHandle&, const Json&) -> CommandResult { return app_status_or_fallback(); });
  registry.define_blocking("export_system_logs", [](AppHandle& app, const Json& args) -> CommandResult {
    auto request = records::decode_argument<ExportDiagnosticsRequest>(args, "export_system_logs", "request");
    if (!request) return command_error(request.error());
    auto path = export_system_logs(app, *request);
    if (!path) return command_error(std::move(path.error()));
    return Json{{"ok", true}, {"path", display_path(*path)}};
  });

  registry.define_blocking("open_external_url", [](AppHandle& app, const Json& args) -> CommandResult {
    auto url = records::decode_argument<std::string>(args, "open_external_url", "url");
    if (!url) return command_error(url.error());
    auto opened = open_external_url(app, *url);
    if (!opened) return command_error(std::move(opened.error()));
    return ok_object();
  });

  // The body returns nothing, so the page cannot learn from it whether a shell was there to
  // restart.
  registry.define_unanswered("restart_kiv_after_update", [](AppHandle& app) {
    if (app.shell()) app.shell()->request_restart();
  });

  register_update_commands(registry);
}

}  // namespace kiv
