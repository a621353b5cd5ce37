#pragma once

#include "backend/session_protection.hpp"
#include "base/base64.hpp"

namespace kiv::testing {

// Stands in for the user's keyring: protected bytes are a marker and the text in Base64,
// so a test can tell protected bytes from plain JSON.
class FakeSessionProtection final : public SessionProtection {
 public:
  static constexpr std::string_view kMarker = "FAKE-PROTECTED:";

  std::expected<std::string, std::string> protect(std::string_view text) override {
    return std::string(kMarker) + base64_encode(text);
  }
  std::optional<std::string> unprotect(std::string_view bytes) override {
    if (!bytes.starts_with(kMarker)) return std::nullopt;
    return base64_decode(bytes.substr(kMarker.size()));
  }
};

}  // namespace kiv::testing
