#include "harness/log_redaction.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/regex_pattern.hpp"

namespace kiv {
namespace {

struct RedactionPatterns {
  // An API key of the secret-key form at an ASCII word boundary; ASCII case only.
  RegexPattern api_key{R"((?<![A-Za-z0-9_])[sS][kK]-[A-Za-z0-9_-]+)", false};
  // "Bearer" (any ASCII case) at an ASCII word boundary, white space, then the token. A
  // token already redacted is left alone, so redacting an entry twice changes nothing.
  RegexPattern bearer{R"((?<![A-Za-z0-9_])[bB][eE][aA][rR][eE][rR]\s+(?!\[REDACTED\])[^\s"'`,;}\]]+)", true};
  // The value after a key name that holds a token; quoted values end at an unescaped quote.
  RegexPattern keyed_value{
      R"((?i)(["']?(?:x-api-key|sessionToken|ANTHROPIC_AUTH_TOKEN)["']?\s*[:=]\s*))"
      R"((?:"(?:[^"\\]++|\\.)*+"|'(?:[^'\\]++|\\.)*+'|[^\s,;}]+))",
      true};
};

// Built once, on first use; concurrent first callers wait for the one build.
const RedactionPatterns& redaction_patterns() {
  static const RedactionPatterns patterns;
  return patterns;
}

void replace_every(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    result.append(text, from, at - from);
    result.append(kRedacted);
    from = at + needle.size();
  }
  if (from == 0) return;
  result.append(text, from);
  text = std::move(result);
}

}  // namespace

std::string json_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string redact_log_secrets(std::string_view text, const std::vector<std::string>& known_secrets) {
  std::vector<const std::string*> secrets;
  for (const auto& secret : known_secrets) {
    if (!secret.empty()) secrets.push_back(&secret);
  }
  // Longest first, so a secret that contains another goes whole.
  std::stable_sort(secrets.begin(), secrets.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  std::string result(text);
  for (const auto* secret : secrets) {
    replace_every(result, *secret);
    replace_every(result, json_string_body(*secret));
  }
  const auto& patterns = redaction_patterns();
  const std::pair<const RegexPattern*, std::string_view> steps[] = {
      {&patterns.api_key, kRedacted},
      {&patterns.bearer, "Bearer [REDACTED]"},
      {&patterns.keyed_value, "${1}[REDACTED]"},
  };
  for (const auto& [pattern, replacement] : steps) {
    auto replaced = pattern->replace_all(result, replacement);
    // A text the patterns cannot be checked on is withheld whole rather than risk a secret.
    if (!replaced) return std::string(kRedacted);
    result = std::move(*replaced);
  }
  return result;
}

}  // namespace kiv
