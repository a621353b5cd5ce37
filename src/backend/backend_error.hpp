#pragma once

// The one error form of every backend operation: a compact JSON text with the marker
// "kiv_backend_command_error_v1", a code, a message, the HTTP status (or null) and
// whether repeating the request may succeed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kBackendErrorMarker = "kiv_backend_command_error_v1";

// Why a request could not be sent or its head not received. The last two happen only to
// callers that set a head deadline or an interrupt.
enum class TransportFailure { network, connect_timeout, request_timeout, head_deadline, interrupted };

std::string backend_command_error(std::string_view code, std::string_view message, std::optional<std::uint16_t> status,
                                  bool retryable);

std::string backend_transport_error(TransportFailure failure);

// The envelope of a reply whose status lies outside 200 to 299.
std::string backend_http_error(std::uint16_t status, std::string_view body);

}  // namespace kiv
