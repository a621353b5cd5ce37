/*
 * Runs the caller's two rules over a tool listing; is_internal judges the raw entry first, so
 * catalog_entry never sees a dropped one.
 */
#include "runtime/runtime_catalog_collect.hpp"

namespace kiv {

std::vector<Json> collect_runtime_catalog_entries(std::span<const Json> tools, const RuntimeCatalogRules& rules) {
  std::vector<Json> entries;
  entries.reserve(tools.size());
  for (const Json& tool : tools) {
    if (rules.is_internal(tool)) continue;
    entries.push_back(rules.catalog_entry(tool));
  }
  return entries;
}

}  // namespace kiv
