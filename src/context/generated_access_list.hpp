#pragma once

#include <string_view>

namespace kiv {

// The resolved access list, fixed at build time, as JSON text (resolve_acl writes it).
std::string_view generated_access_list_json();

}  // namespace kiv
