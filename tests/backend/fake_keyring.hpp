#pragma once

#include <map>
#include <memory>
#include <string>

#include "backend/secret_service_protection.hpp"

namespace kiv::testing {

// Stands in for the user's keyring: entries live in memory, and a test can make every
// call fail.
class FakeKeyring final : public Keyring {
 public:
  std::expected<void, std::string> store(std::string_view entry, std::string_view secret) override {
    if (failure) return std::unexpected(*failure);
    entries[std::string(entry)] = secret;
    return {};
  }
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view entry) override {
    if (failure) return std::unexpected(*failure);
    const auto found = entries.find(entry);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, std::string> remove(std::string_view entry) override {
    if (failure) return std::unexpected(*failure);
    if (const auto found = entries.find(entry); found != entries.end()) entries.erase(found);
    return {};
  }

  std::map<std::string, std::string, std::less<>> entries;
  std::optional<std::string> failure;
};

// A session store protection that keeps the session text in the fake keyring.
inline std::shared_ptr<SessionProtection> fake_keyring_protection(
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>()) {
  return std::make_shared<SecretServiceProtection>(std::move(keyring));
}

}  // namespace kiv::testing
