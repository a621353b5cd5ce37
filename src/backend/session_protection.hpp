#pragma once

// How the session file's text is protected for the current user before it is written.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class SessionProtection {
 public:
  virtual ~SessionProtection() = default;
  // The bytes to write for the session text, or the failure text.
  virtual std::expected<std::string, std::string> protect(std::string_view text) = 0;
  // The session text of protected bytes; none when the bytes are not this protection's
  // (an older file holding plain JSON is then read as it is) or name protected data that
  // no longer exists; the failure text when the protected data cannot be reached.
  virtual std::expected<std::optional<std::string>, std::string> unprotect(std::string_view bytes) = 0;
  // Drops what protected bytes keep outside the file once the file no longer holds them.
  // Best effort: what cannot be dropped stays protected where it is.
  virtual void forget(std::string_view bytes) = 0;
};

// The text as it is, in a 0600 file inside a 0700 folder: only the user (and the system
// administrator) can read it.
class OwnerOnlyFileProtection final : public SessionProtection {
 public:
  std::expected<std::string, std::string> protect(std::string_view text) override { return std::string(text); }
  std::expected<std::optional<std::string>, std::string> unprotect(std::string_view) override {
    return std::nullopt;
  }
  void forget(std::string_view) override {}
};

}  // namespace kiv
