/*
 * Collects the page's settings and runtime status, the folders in use and, when a session is
 * named, its traces into one JSON bundle stored under the application data folder. Settings and
 * status go through a recursive walk that withholds members by key and runs the remaining text
 * through the log redaction; trace files get only the log redaction, on their content. A step that
 * fails ends the export with its text. The write comes last, so a failure before it leaves no
 * bundle, though the diagnostics folder may already have been created.
 */
#include "app/diagnostics_export.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include "base/app_version.hpp"
#include "harness/log_redaction.hpp"
#include "harness/trace_export.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"
#include "store/store_paths.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Matched as substrings of a lower-cased key, so an entry must itself be lower case or it can
// never match. "token" alone covers "accessToken" and also "maxTokens".
constexpr std::array<std::string_view, 13> kSecretKeyWords = {
    "token",  "authorization", "password", "secret",  "apikey", "api_key", "cookie",
    "credential", "privatekey", "private_key", "verifier", "ticket", "passwd",
};

// Lower-cases only the bytes A to Z, which leaves UTF-8 sequences intact and does not depend on
// the locale. "X_Api_Key" becomes "x_api_key" and matches "api_key".
bool is_secret_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto word : kSecretKeyWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The traces with every file's content passed through the log redaction.
Json redacted_traces(Json traces) {
  for (auto& file : traces) {
    // An entry without a text content member is passed on unchanged.
    if (file.contains("content") && file["content"].is_string()) {
      file["content"] = redact_log_secrets(file["content"].get_ref<const std::string&>(), {});
    }
  }
  return traces;
}

}  // namespace

void redact_secret_values(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) redact_secret_values(element);
  } else if (value.is_object()) {
    // Only member values are assigned during the walk; adding or removing keys here would disturb
    // the iteration.
    for (auto& [key, member] : value.items()) {
      if (is_secret_key(key)) {
        // Replaces the whole subtree, so there is nothing left to descend into: {"token": {"id":
        // 5}} becomes {"token": "[redacted]"}.
        member = std::string(kRedactedValue);
      } else {
        redact_secret_values(member);
      }
    }
  } else if (value.is_string()) {
    value = redact_log_secrets(value.get_ref<const std::string&>(), {});
  }
}

std::expected<fs::path, std::string> export_system_logs(const AppHandle& app, const ExportDiagnosticsRequest& request) {
  auto app_data = app_data_dir();
  if (!app_data) return std::unexpected(std::move(app_data.error()));
  const fs::path diagnostics = *app_data / "diagnostics";
  if (auto created = create_private_dirs(diagnostics); !created) {
    return std::unexpected("failed to create diagnostics directory " + display_path(diagnostics) + ": " +
                           created.error());
  }
  auto snapshot_path = workspace_paths();
  if (!snapshot_path) return std::unexpected(std::move(snapshot_path.error()));
  const fs::path index_path = snapshot_path->parent_path() / "workspace-index.json";
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link still counts as present. A
  // failed look falls back to the snapshot path.
  const bool index_exists = fs::symlink_status(index_path, error).type() != fs::file_type::not_found && !error;
  const fs::path workspace_path = index_exists ? index_path : *snapshot_path;

  // A fixed marker stands where the content would be; the workspace file is never opened here,
  // only its path is reported. The doubled braces make an object with one member, not an array.
  Json workspace_snapshot = {{"excluded", "conversation content"}};
  redact_secret_values(workspace_snapshot);
  // Works on a copy, so the caller's request keeps its values. Absent settings become null, which
  // the walk leaves as it is.
  Json settings = request.settings.value_or(nullptr);
  redact_secret_values(settings);
  Json runtime_status = request.runtimeStatus.value_or(nullptr);
  redact_secret_values(runtime_status);

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return std::unexpected(std::string("system clock is before UNIX epoch: ") +
                           "the time is before 1970-01-01T00:00:00Z");
  }
  const auto exported_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock reading of 1500 ms gives "kiv-diagnostics-1500.json".
  const fs::path file = diagnostics / ("kiv-diagnostics-" + std::to_string(exported_ms) + ".json");

  // Stays null in the bundle when no session was named.
  Json traces = nullptr;
  if (request.sessionId) {
    auto collected = collect_harness_trace_for_export(app, *request.sessionId);
    if (!collected) return std::unexpected(std::move(collected.error()));
    traces = redacted_traces(std::move(*collected));
  }
  const Json bundle = {
      {"schemaVersion", 1},
      {"exportedAtEpochMs", exported_ms},
      {"app", {{"bundle", kAppIdentifier}, {"frontend", kFrontendIdentifier}, {"name", "Kiv"}}},
      {"traceFiles", std::move(traces)},
      {"runtimeStatus", std::move(runtime_status)},
      {"settings", std::move(settings)},
      {"workspaceSnapshotPath", display_path(workspace_path)},
      {"workspaceSnapshot", std::move(workspace_snapshot)},
      {"paths", {{"appDataDir", display_path(*app_data)}, {"diagnosticsDir", display_path(diagnostics)}}},
  };
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8; the exception becomes an error text like those
    // of the other steps.
    text = bundle.dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string("failed to serialize diagnostics bundle: ") + error.what());
  }
  if (auto written = write_private_file_atomically(file, text); !written) {
    return std::unexpected("failed to write diagnostics bundle " + display_path(file) + ": " + written.error());
  }
  return file;
}

}  // namespace kiv
