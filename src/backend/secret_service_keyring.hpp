#pragma once

// The user's keyring through the desktop's Secret Service (libsecret), entries kept under
// the application identifier's schema.
#include "backend/secret_service_protection.hpp"

namespace kiv {

class SecretServiceKeyring final : public Keyring {
 public:
  std::expected<void, std::string> store(std::string_view entry, std::string_view secret) override;
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view entry) override;
  std::expected<void, std::string> remove(std::string_view entry) override;
};

}  // namespace kiv
