/*
 * Stores, looks up and clears secrets through libsecret's synchronous password calls, with the
 * library bound at run time. Each operation first takes the shared function table from
 * secret_calls and returns its error text when there is none. It then passes the one schema and
 * the entry id as the attribute, so an item stored under an id is found and cleared by the same
 * id. GLib errors come back as text behind a prefix for the operation.
 */
#include "backend/secret_service_keyring.hpp"

#include <libsecret/secret.h>

#include "backend/glib_handles.hpp"
#include "platform/shared_library.hpp"

namespace kiv {
namespace {

// libsecret is opened on the first keyring call: it brings libgcrypt with it, and most runs
// find their session without the keyring's help.
// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_SECRET_CALLS(CALL) \
  CALL(library, secret_password_, store_sync) \
  CALL(library, secret_password_, lookup_sync) \
  CALL(library, secret_password_, clear_sync) \
  CALL(library, secret_password_, free)

struct SecretCalls {
  KIV_SECRET_CALLS(KIV_DECLARE_CALL)
};

// The static initialiser runs once per process, and later calls reuse its outcome.
std::expected<const SecretCalls*, std::string> secret_calls() {
  static const auto bound = bind_calls<SecretCalls>([](SecretCalls& calls) {
    static SharedLibrary library("libsecret-1.so.0");
    KIV_SECRET_CALLS(KIV_BIND_CALL)
    return library.error();
  });
  return bound.or_unavailable("the keyring library is unavailable: ");
}

constexpr const char* kSchemaName = "app.velmor.kiv";
constexpr const char* kEntryAttribute = "entry";
constexpr const char* kEntryLabel = "Kiv sign-in session";

const SecretSchema* session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = kSchemaName;
    // With no flags set, libsecret matches the schema name as well as the attributes, so items
    // stored under another kSchemaName would not be found.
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
  const auto secret_library = secret_calls();
  if (!secret_library) return std::unexpected(secret_library.error());
  // The C calls need terminated strings, which a string_view does not promise.
  const std::string id(entry);
  const std::string text(secret);
  GError* raw = nullptr;
  // The arguments after the error pointer are attribute name and value pairs, and the last nullptr
  // ends that list.
  const gboolean stored = (*secret_library)->store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, kEntryLabel,
                                                     text.c_str(), nullptr, &raw, kEntryAttribute, id.c_str(),
                                                     nullptr);
  const GErrorPtr error(raw);
  if (!stored) return std::unexpected(keyring_failure("failed to store Kiv session in the keyring: ", error));
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceKeyring::lookup(std::string_view entry) {
  const auto secret_library = secret_calls();
  if (!secret_library) return std::unexpected(secret_library.error());
  const std::string id(entry);
  GError* raw = nullptr;
  gchar* found = (*secret_library)->lookup_sync(session_schema(), nullptr, &raw, kEntryAttribute, id.c_str(), nullptr);
  const GErrorPtr error(raw);
  // A null result means either no such item or a failure, so the error has to be tested first.
  if (error) return std::unexpected(keyring_failure("keyring lookup failed: ", error));
  if (!found) return std::nullopt;
  std::string text(found);
  // Wipes the keyring's copy of the tokens before freeing it.
  (*secret_library)->free(found);
  return text;
}

std::expected<void, std::string> SecretServiceKeyring::remove(std::string_view entry) {
  const auto secret_library = secret_calls();
  if (!secret_library) return std::unexpected(secret_library.error());
  const std::string id(entry);
  GError* raw = nullptr;
  (*secret_library)->clear_sync(session_schema(), nullptr, &raw, kEntryAttribute, id.c_str(), nullptr);
  // clear_sync also returns FALSE when nothing matched. Going by the error alone makes removing an
  // absent entry a success.
  const GErrorPtr error(raw);
  if (error) return std::unexpected(keyring_failure("failed to remove Kiv session from the keyring: ", error));
  return {};
}

}  // namespace kiv
