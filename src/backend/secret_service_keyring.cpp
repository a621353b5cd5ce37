#include "backend/secret_service_keyring.hpp"

#include <libsecret/secret.h>

#include "backend/glib_handles.hpp"

namespace kiv {
namespace {

constexpr const char* kSchemaName = "app.velmor.kiv";
constexpr const char* kEntryAttribute = "entry";
constexpr const char* kEntryLabel = "Kiv sign-in session";

const SecretSchema* session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = kSchemaName;
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

std::string keyring_failure(std::string_view what, const GErrorPtr& error) {
  return std::string(what) + (error ? error->message : "unknown error");
}

}  // namespace

std::expected<void, std::string> SecretServiceKeyring::store(std::string_view entry, std::string_view secret) {
  const std::string id(entry);
  const std::string text(secret);
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, kEntryLabel,
                                                     text.c_str(), nullptr, &raw, kEntryAttribute, id.c_str(),
                                                     nullptr);
  const GErrorPtr error(raw);
  if (!stored) return std::unexpected(keyring_failure("failed to store Kiv session in the keyring: ", error));
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceKeyring::lookup(std::string_view entry) {
  const std::string id(entry);
  GError* raw = nullptr;
  gchar* found = secret_password_lookup_sync(session_schema(), nullptr, &raw, kEntryAttribute, id.c_str(), nullptr);
  const GErrorPtr error(raw);
  if (error) return std::unexpected(keyring_failure("keyring lookup failed: ", error));
  if (!found) return std::nullopt;
  std::string text(found);
  // Wipes the keyring's copy of the tokens before freeing it.
  secret_password_free(found);
  return text;
}

std::expected<void, std::string> SecretServiceKeyring::remove(std::string_view entry) {
  const std::string id(entry);
  GError* raw = nullptr;
  secret_password_clear_sync(session_schema(), nullptr, &raw, kEntryAttribute, id.c_str(), nullptr);
  const GErrorPtr error(raw);
  if (error) return std::unexpected(keyring_failure("failed to remove Kiv session from the keyring: ", error));
  return {};
}

}  // namespace kiv
