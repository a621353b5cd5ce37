#pragma once

// Turns the runtime's tools/list entries into the catalogue the agent and the helper
// probe see: internal tools are dropped, the rest mapped in listing order.
#include <functional>
#include <span>
#include <vector>

#include "base/json.hpp"

namespace kiv {

// The two per-entry rules of the runtime's tool listing: which entries are internal and
// how one entry becomes a catalogue entry.
struct RuntimeCatalogRules {
  std::function<bool(const Json&)> is_internal;
  std::function<Json(const Json&)> catalog_entry;
};

std::vector<Json> collect_runtime_catalog_entries(std::span<const Json> tools, const RuntimeCatalogRules& rules);

}  // namespace kiv
