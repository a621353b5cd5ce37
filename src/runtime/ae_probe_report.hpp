#pragma once

// The report of the runtime probe: does the runtime answer, from which root, is the After
// Effects panel connected and which project is open. Two sections take the shape of an
// MCP tool result with one text item.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kProbeCompleted = "Kiv Runtime probe completed.";
inline constexpr std::string_view kRuntimeUnavailable = "Kiv Runtime is unavailable.";
inline constexpr std::string_view kPanelConnected = "After Effects CEP panel is connected to Kiv Runtime.";
inline constexpr std::string_view kPanelNotConnected =
    "The Kiv CEP panel is not connected. Open After Effects and the Kiv panel (Window > Extensions).";
inline constexpr std::string_view kNoProjectReadYet = "Kiv Runtime has not read an After Effects project yet.";

// {"content": [{"type": "text", "text": the string, or the compact JSON text}], "isError"}.
Json mcp_text_content(const Json& value, bool is_error);

// The probe envelope {command, message, ok, payload} from the status object and the
// status tool's answer. Never fails.
Json ae_probe_report(std::string_view command, const std::optional<std::string>& server_root, const Json& status,
                     const Json& answer);

}  // namespace kiv
