#pragma once

// The diagnostics file the page exports from its advanced settings: who the application
// is, the folders it uses, the page's settings and runtime status with every secret
// withheld, one session's traces and where the workspace lies. Conversation content is
// never copied into it.
#include <expected>
#include <filesystem>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::string_view kRedactedValue = "[redacted]";

// In place: a member whose key, ASCII letters lower-cased, contains a secret word (token,
// authorization, password, passwd, secret, apikey, api_key, cookie, credential,
// privatekey, private_key, verifier, ticket) gets the value "[redacted]" whatever it was;
// every other text anywhere in the value goes through the log redaction (bearer tokens,
// secret keys, token-named fields written inside the text). Keys are never changed.
void redact_secret_values(Json& value);

// Writes <app data>/diagnostics/kiv-diagnostics-<ms>.json (0600, folder 0700, written
// whole or not at all) and gives its path; the first failing step's text otherwise.
std::expected<std::filesystem::path, std::string> export_system_logs(const AppHandle& app,
                                                                     const ExportDiagnosticsRequest& request);

}  // namespace kiv
