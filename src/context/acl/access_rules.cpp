/*
 * Turns permission groups and window capabilities, read as JSON, into a flat list of allowed and
 * denied command keys, and converts that list to and from JSON. The loaders parse the inputs;
 * resolve_access_list then follows each permission reference of a capability through the groups
 * and files the capability's windows under the commands it reaches. Malformed JSON and unknown
 * references come back as error text. to_json and resolved_from_json share the same field names,
 * so the two must change together.
 */
#include "context/acl/access_rules.hpp"

#include <algorithm>
#include <functional>

namespace kiv::acl {
namespace {

using Failure = std::unexpected<std::string>;

// A missing key, or a value that is not an object, gives an empty list; an entry that is not a
// string throws, and the loaders turn that into their error text.
std::vector<std::string> strings_at(const Json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object() || !object.contains(key)) return out;
  for (const auto& item : object.at(key)) out.push_back(item.get<std::string>());
  return out;
}

// Keeps a missing scope apart from an empty one, because resolve_access_list tests whether a scope
// is present, not whether it has entries.
std::optional<std::vector<Json>> scope_at(const Json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  return object.at(key).get<std::vector<Json>>();
}

Permission permission_from(const Json& value) {
  return {strings_at(value, "allow"), strings_at(value, "deny"), scope_at(value, "allowScope"),
          scope_at(value, "denyScope")};
}

// Permission ids are spelled with dashes while commands keep their underscores: set_title gives
// allow-set-title.
std::string dashed(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

}  // namespace

std::expected<Groups, std::string> load_groups(const Json& app_group, const Json& platform_catalogue) {
  try {
    Groups groups;
    Group& own = groups[app_group.at("identifier").get<std::string>()];
    for (const auto& [id, value] : app_group.at("permissions").items()) own.permissions[id] = permission_from(value);

    for (const auto& [key, value] : platform_catalogue.items()) {
      Group& group = groups[key];
      for (const auto& command : strings_at(value, "commands")) {
        group.permissions["allow-" + dashed(command)] = Permission{{command}, {}, std::nullopt, std::nullopt};
        group.permissions["deny-" + dashed(command)] = Permission{{}, {command}, std::nullopt, std::nullopt};
      }
      // Set only when the key exists: a group without a default set is an error when its default
      // is referenced, while one with an empty set grants nothing.
      if (value.contains("default")) group.default_set = strings_at(value, "default");
      if (value.contains("permissions")) {
        // Runs after the generated pairs, so an extra permission with the id of a generated one
        // replaces it.
        for (const auto& [id, extra] : value.at("permissions").items()) group.permissions[id] = permission_from(extra);
      }
    }
    return groups;
  } catch (const Json::exception& error) {
    return Failure(std::string("malformed permission groups: ") + error.what());
  }
}

std::expected<Capability, std::string> load_capability(const Json& capability) {
  try {
    return Capability{strings_at(capability, "windows"), strings_at(capability, "webviews"),
                      capability.value("local", true), strings_at(capability, "permissions")};
  } catch (const Json::exception& error) {
    return Failure(std::string("malformed capability: ") + error.what());
  }
}

// For example, core:window and close give plugin:window|close, updater and check give
// plugin:updater|check, and a command of the own group keeps its bare name.
std::string command_key(const std::string& group, const std::string& command) {
  if (group == kAppGroup) return command;
  const std::string_view prefix = "core:";
  const std::string plugin = group.starts_with(prefix) ? group.substr(prefix.size()) : group;
  return "plugin:" + plugin + "|" + command;
}

std::expected<ResolvedAccessList, std::string> resolve_access_list(const Groups& groups,
                                                                   const std::vector<Capability>& capabilities) {
  ResolvedAccessList list;
  list.own_commands_guarded = groups.contains(std::string(kAppGroup));
  if (const auto own = groups.find(std::string(kAppGroup)); own != groups.end()) {
    for (const auto& [id, permission] : own->second.permissions) {
      // When several own permissions allow one command, the last id in map order is kept.
      for (const auto& command : permission.allow) list.command_permissions[command] = id;
    }
  }

  for (const auto& capability : capabilities) {
    const Grant grant{capability.local, capability.windows, capability.webviews};
    std::optional<std::string> error;

    // A reference inside a set of group `context` may name a permission of that group bare.
    std::function<void(const std::string&, const std::string&)> reach = [&](const std::string& reference,
                                                                            const std::string& context) {
      // reach returns nothing, so the first error is kept here and stops the remaining references
      // from doing work.
      if (error) return;
      std::string group_key = context;
      std::string id = reference;
      // Splits at the last colon because group keys can contain colons themselves:
      // core:window:allow-close is allow-close in core:window, and core:default is default in
      // core.
      if (const auto colon = reference.rfind(':'); colon != std::string::npos) {
        group_key = reference.substr(0, colon);
        id = reference.substr(colon + 1);
      }
      const auto group = groups.find(group_key);
      if (group == groups.end()) {
        error = "unknown permission group in " + reference;
        return;
      }
      if (id == "default") {
        if (!group->second.default_set) {
          error = "group has no default set: " + group_key;
          return;
        }
        // Passes on this group as the context, so bare names in its set are looked up here and not
        // in the group that referred to it.
        for (const auto& member : *group->second.default_set) reach(member, group_key);
        return;
      }
      const auto permission = group->second.permissions.find(id);
      if (permission == group->second.permissions.end()) {
        error = "unknown permission " + reference;
        return;
      }
      const Permission& p = permission->second;
      // Allow and deny are recorded side by side without cancelling out; a command reached twice
      // gets two grants.
      for (const auto& command : p.allow) list.allowed[command_key(group_key, command)].push_back(grant);
      for (const auto& command : p.deny) list.denied[command_key(group_key, command)].push_back(grant);
      // Scopes become global to the group only when the permission names no command.
      if (p.allow.empty() && p.deny.empty() && (p.allow_scope || p.deny_scope)) {
        auto& scope = list.global_scopes[group_key];
        if (p.allow_scope) scope.allow.insert(scope.allow.end(), p.allow_scope->begin(), p.allow_scope->end());
        if (p.deny_scope) scope.deny.insert(scope.deny.end(), p.deny_scope->begin(), p.deny_scope->end());
      }
    };
    for (const auto& reference : capability.permissions) reach(reference, std::string(kAppGroup));
    if (error) return Failure(*error);
  }
  return list;
}

namespace {

Json grants_to_json(const std::map<std::string, std::vector<Grant>>& grants) {
  Json out = Json::object();
  for (const auto& [key, list] : grants) {
    Json items = Json::array();
    for (const auto& grant : list) {
      items.push_back({{"local", grant.local}, {"windows", grant.windows}, {"webviews", grant.webviews}});
    }
    out[key] = std::move(items);
  }
  return out;
}

std::map<std::string, std::vector<Grant>> grants_from_json(const Json& value) {
  std::map<std::string, std::vector<Grant>> out;
  // A key with an empty grant array is dropped, since the entry is created by the first push.
  for (const auto& [key, list] : value.items()) {
    for (const auto& item : list) {
      out[key].push_back(Grant{item.at("local").get<bool>(), item.at("windows").get<std::vector<std::string>>(),
                               item.at("webviews").get<std::vector<std::string>>()});
    }
  }
  return out;
}

}  // namespace

Json to_json(const ResolvedAccessList& list) {
  Json scopes = Json::object();
  for (const auto& [group, entries] : list.global_scopes) scopes[group] = {{"allow", entries.allow}, {"deny", entries.deny}};
  return {{"allowed", grants_to_json(list.allowed)},
          {"denied", grants_to_json(list.denied)},
          {"globalScopes", scopes},
          {"ownCommandsGuarded", list.own_commands_guarded},
          {"commandPermissions", list.command_permissions}};
}

// Each field is required: at throws on a missing one and the whole list is refused.
std::expected<ResolvedAccessList, std::string> resolved_from_json(const Json& value) {
  try {
    ResolvedAccessList list;
    list.allowed = grants_from_json(value.at("allowed"));
    list.denied = grants_from_json(value.at("denied"));
    for (const auto& [group, entries] : value.at("globalScopes").items()) {
      list.global_scopes[group] = {entries.at("allow").get<std::vector<Json>>(),
                                   entries.at("deny").get<std::vector<Json>>()};
    }
    list.own_commands_guarded = value.at("ownCommandsGuarded").get<bool>();
    list.command_permissions = value.at("commandPermissions").get<std::map<std::string, std::string>>();
    return list;
  } catch (const Json::exception& error) {
    return Failure(std::string("malformed resolved access list: ") + error.what());
  }
}

}  // namespace kiv::acl
