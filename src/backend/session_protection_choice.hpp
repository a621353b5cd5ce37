#pragma once

// Which protection the process's session store uses, chosen once when the store is built.
#include <functional>
#include <memory>

#include "backend/session_protection.hpp"

namespace kiv {

// The user's keyring when the probe says one answers, else the owner-only file.
std::shared_ptr<SessionProtection> choose_session_protection(const std::function<bool()>& keyring_answers);

// choose_session_protection with the Secret Service probe.
std::shared_ptr<SessionProtection> platform_session_protection();

}  // namespace kiv
