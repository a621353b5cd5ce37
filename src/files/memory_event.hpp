#pragma once

// The event that tells the page an account's memory, profile or Dock changed on disk.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kMemoryChangedEvent = "kiv-memory-changed";

// Sends "kiv-memory-changed" with the payload; failures of the sending are the sender's.
using EmitMemoryChanged = std::function<void(const Json& payload)>;

// {"accountId": id} or {"accountId": id, "name": name}, the id exactly as the caller passed it.
inline Json memory_changed_payload(std::string_view account_id, std::optional<std::string_view> name = std::nullopt) {
  Json payload{{"accountId", account_id}};
  if (name) payload["name"] = *name;
  return payload;
}

inline void emit_memory_changed(const EmitMemoryChanged& emit, const Json& payload) {
  if (emit) emit(payload);
}

}  // namespace kiv
