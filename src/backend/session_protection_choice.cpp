/*
 * Picks how the session text is protected: the keyring-backed object when the supplied check
 * returns true, otherwise the owner-only file; each call runs the check once.
 */
#include "backend/session_protection_choice.hpp"

#include "backend/secret_service_keyring.hpp"
#include "backend/secret_service_probe.hpp"

namespace kiv {

std::shared_ptr<SessionProtection> choose_session_protection(const std::function<bool()>& keyring_answers) {
  if (keyring_answers()) return std::make_shared<SecretServiceProtection>(std::make_shared<SecretServiceKeyring>());
  return std::make_shared<OwnerOnlyFileProtection>();
}

std::shared_ptr<SessionProtection> platform_session_protection() {
  return choose_session_protection([] { return secret_service_answers(); });
}

}  // namespace kiv
