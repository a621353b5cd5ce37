#pragma once

// Whether a Secret Service answers on the user's D-Bus session bus.
#include <chrono>

namespace kiv {

// Long enough for a keyring daemon that the bus starts on demand, short enough not to
// hold up the first session command when there is none.
inline constexpr std::chrono::milliseconds kSecretServiceProbeLimit{2000};

// Connects to the session bus and pings the Secret Service, all within the limit. No
// session bus, no service or no answer in time: false. Never starts a bus of its own.
bool secret_service_answers(std::chrono::milliseconds limit = kSecretServiceProbeLimit);

}  // namespace kiv
