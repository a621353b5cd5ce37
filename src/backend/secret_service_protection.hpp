#pragma once

// Keeps the session text in the user's keyring; the session file holds only a marker that
// names the keyring entry, never a token.
#include <memory>

#include "backend/session_protection.hpp"

namespace kiv {

// The user's keyring, as far as the session needs it: secrets stored under an entry id.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual std::expected<void, std::string> store(std::string_view entry, std::string_view secret) = 0;
  // None when the keyring holds no such entry.
  virtual std::expected<std::optional<std::string>, std::string> lookup(std::string_view entry) = 0;
  virtual std::expected<void, std::string> remove(std::string_view entry) = 0;
};

// Every protect stores the text under a new entry, so a file write that fails leaves the
// entry of the file in place untouched; the writer forgets the entry it replaced.
class SecretServiceProtection final : public SessionProtection {
 public:
  explicit SecretServiceProtection(std::shared_ptr<Keyring> keyring);

  std::expected<std::string, std::string> protect(std::string_view text) override;
  std::expected<std::optional<std::string>, std::string> unprotect(std::string_view bytes) override;
  void forget(std::string_view bytes) override;

 private:
  std::shared_ptr<Keyring> keyring_;
};

}  // namespace kiv
