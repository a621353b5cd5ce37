#pragma once

// The access lists: permission groups, the window capability, and their resolution into
// the list of granted command keys. Resolution runs at build time (generators/) and in
// tests; the program itself only reads the resolved list.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace kiv::acl {

inline constexpr std::string_view kAppGroup = "__app-acl__";

struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<Json>> allow_scope;
  std::optional<std::vector<Json>> deny_scope;
};

struct Group {
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, Permission> permissions;
};

using Groups = std::map<std::string, Group>;

// The program's own group (identifier and its permissions' allowed and denied commands)
// and the platform catalogue (per group: its commands, each with an allow- and a deny-
// permission, the default set, and extra permissions).
std::expected<Groups, std::string> load_groups(const Json& app_group, const Json& platform_catalogue);

struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> permissions;
};

std::expected<Capability, std::string> load_capability(const Json& capability);

// One grant of a command key to the windows of a capability.
struct Grant {
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const Grant&) const = default;
};

struct ScopeEntries {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct ResolvedAccessList {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, ScopeEntries> global_scopes;
  bool own_commands_guarded = false;
  // The permission of the program's own group that allows each own command.
  std::map<std::string, std::string> command_permissions;
};

// "plugin:" + the group key without "core:" + "|" + the operation; an own command is its name.
std::string command_key(const std::string& group, const std::string& command);

std::expected<ResolvedAccessList, std::string> resolve_access_list(const Groups& groups,
                                                                   const std::vector<Capability>& capabilities);

Json to_json(const ResolvedAccessList& list);
std::expected<ResolvedAccessList, std::string> resolved_from_json(const Json& value);

}  // namespace kiv::acl
