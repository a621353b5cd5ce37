/*
 * Swaps the session text for a marker, "kiv-keyring-entry:" and 32 hex digits, and keeps the text
 * in the keyring under those digits. protect returns the marker after the store has succeeded;
 * unprotect and forget go to the keyring just for bytes that form such a marker.
 */
#include "backend/secret_service_protection.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "base/sha256.hpp"

namespace kiv {
namespace {

constexpr std::string_view kMarkerPrefix = "kiv-keyring-entry:";
constexpr std::size_t kEntryBytes = 16;

std::expected<std::string, std::string> new_entry_id() {
  std::array<unsigned char, kEntryBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string("failed to protect Kiv session: random source unavailable"));
  }
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// As strict as new_entry_id is regular: 16 bytes give 32 lower-case digits, so upper case or a
// trailing line break is refused.
bool is_entry_id(std::string_view id) {
  return id.size() == 2 * kEntryBytes &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The entry id that marker bytes name; none for any other bytes.
std::optional<std::string> keyring_entry_of_marker(std::string_view bytes) {
  if (!bytes.starts_with(kMarkerPrefix)) return std::nullopt;
  const auto id = bytes.substr(kMarkerPrefix.size());
  if (!is_entry_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace

SecretServiceProtection::SecretServiceProtection(std::shared_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

std::expected<std::string, std::string> SecretServiceProtection::protect(std::string_view text) {
  auto entry = new_entry_id();
  if (!entry) return entry;
  if (auto stored = keyring_->store(*entry, text); !stored) return std::unexpected(std::move(stored.error()));
  return std::string(kMarkerPrefix) + *entry;
}

std::expected<std::optional<std::string>, std::string> SecretServiceProtection::unprotect(std::string_view bytes) {
  const auto entry = keyring_entry_of_marker(bytes);
  // Bytes that are no marker give no value rather than an error, while a failing keyring gives an
  // error.
  if (!entry) return std::nullopt;
  return keyring_->lookup(*entry);
}

void SecretServiceProtection::forget(std::string_view bytes) {
  // The result is dropped, so a failed removal goes unreported and may leave the entry behind.
  if (const auto entry = keyring_entry_of_marker(bytes)) static_cast<void>(keyring_->remove(*entry));
}

}  // namespace kiv
