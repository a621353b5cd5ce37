/*
 * Finds a plugin's manifest in one of three places, tests it and writes the normalized form back
 * into the plugin folder. read_plugin_manifest drives the steps: find_manifest picks the file and
 * the format, check_identity tests the naming fields, and unused keys and side files are noted as
 * skipped. Components, hooks and servers are then tested against the folder. The first failure
 * ends the run, and the write comes last, so a refused manifest is not written.
 */
#include "plugins/plugin_manifest.hpp"

#include <fstream>

#include "base/error_result.hpp"
#include "base/plugin_manifest_keys.hpp"
#include "platform/os_error.hpp"
#include "plugins/plugin_files.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/plugin_servers_hooks.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Check = std::expected<void, std::string>;

struct ReadManifest {
  Json value;
  std::string format;
};

std::expected<ReadManifest, std::string> find_manifest(const fs::path& root) {
  // The first place that exists decides. A broken file there is an error and does not lead on to
  // the next place.
  if (const auto claude = root / ".claude-plugin" / "plugin.json"; plugin_path_exists(claude)) {
    auto value = read_plugin_json_file(claude);
    if (!value) return std::unexpected(std::move(value.error()));
    return ReadManifest{std::move(*value), std::string(kClaudeFormat)};
  }
  if (const auto portable = root / "plugin.json"; plugin_path_exists(portable)) {
    auto value = read_plugin_json_file(portable);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto schema = value->is_object() ? value->find("$schema") : value->end();
    // The schema must match exactly; a missing or non-string value is refused as well, even when a
    // .codex-plugin manifest is also present.
    if (!value->is_object() || schema == value->end() || *schema != portable_plugin_schema_url()) {
      return std::unexpected(std::string("Unsupported portable plugin schema"));
    }
    return ReadManifest{std::move(*value), std::string(kCodexFormat)};
  }
  // There is no existence test here, so a folder without any manifest fails with this read's "no
  // such file" error.
  auto value = read_plugin_json_file(root / ".codex-plugin" / "plugin.json");
  if (!value) return std::unexpected(std::move(value.error()));
  return ReadManifest{std::move(*value), std::string(kCodexFormat)};
}

Check check_identity(const Json& manifest) {
  const auto name = manifest.find("name");
  if (name == manifest.end() || !name->is_string()) return error_result("Missing plugin name");
  if (auto valid = validate_plugin_name(name->get_ref<const std::string&>()); !valid) return valid;
  for (const char* key : {"version", "description"}) {
    // Both keys may be absent, but a present null is refused because it is not a string.
    if (const auto value = manifest.find(key); value != manifest.end() && !value->is_string()) {
      return error_result(std::string("Invalid plugin ") + key);
    }
  }
  if (const auto author = manifest.find("author"); author != manifest.end()) {
    const auto author_name = author->is_object() ? author->find("name") : author->end();
    if (!author->is_object() || author_name == author->end() || !author_name->is_string()) {
      return error_result("Invalid plugin author");
    }
  }
  return {};
}

// Records files that are present but not used, so the result can name them. For the codex format
// this includes hook files, while check_servers_and_hooks reads hooks/hooks.json for the claude
// format.
void note_side_files(const fs::path& root, const std::string& format, std::vector<std::string>& skipped) {
  for (const char* file : {".lsp.json", "monitors/monitors.json", "settings.json"}) {
    if (plugin_path_exists(root / file)) skipped.emplace_back(file);
  }
  if (format != kCodexFormat) return;
  for (const char* file : {".app.json", "hooks/hooks.json", "hooks.json"}) {
    // The list was also passed to extract_unknown_manifest_keys, so a name may already be in it
    // and must not appear twice.
    if (plugin_path_exists(root / file) && std::ranges::find(skipped, file) == skipped.end()) skipped.emplace_back(file);
  }
}

// Skill paths must be directories, whereas agents and commands given as paths need only resolve
// and exist. An object under commands holds named entries instead.
Check check_components(const fs::path& root, const Json& manifest) {
  if (const auto skills = manifest.find("skills"); skills != manifest.end()) {
    auto paths = parse_component_paths(root, *skills);
    if (!paths) return std::unexpected(std::move(paths.error()));
    for (const auto& path : *paths) {
      std::error_code error;
      if (!fs::is_directory(path, error)) return error_result("Expected plugin skill directory");
    }
  }
  if (const auto agents = manifest.find("agents"); agents != manifest.end()) {
    if (auto paths = parse_component_paths(root, *agents); !paths) return std::unexpected(std::move(paths.error()));
  }
  const auto commands = manifest.find("commands");
  if (commands == manifest.end()) return {};
  if (!commands->is_object()) {
    if (auto paths = parse_component_paths(root, *commands); !paths) return std::unexpected(std::move(paths.error()));
    return {};
  }
  for (const auto& [name, entry] : commands->items()) {
    const bool has_source = entry.is_object() && entry.contains("source");
    const bool has_content = entry.is_object() && entry.contains("content");
    // Equal flags cover both bad cases: neither key, which includes an entry that is no object,
    // and both keys at once. {"source": "./a.md"} gives true and false and passes.
    if (has_source == has_content) return error_result("Expected one plugin command source or content");
    if (has_source) {
      if (auto paths = parse_component_paths(root, entry["source"]); !paths) {
        return std::unexpected(std::move(paths.error()));
      }
    } else if (!entry["content"].is_string()) {
      return error_result("Invalid plugin command");
    }
  }
  return {};
}

Check check_servers_and_hooks(const fs::path& root, const Json& manifest, const std::string& format) {
  if (const auto hooks = manifest.find("hooks"); hooks != manifest.end()) {
    if (auto checked = parse_plugin_hooks(root, *hooks); !checked) return checked;
  }
  // The conventional file is tested in addition to hooks declared in the manifest, not instead of
  // them; the same holds for .mcp.json below.
  if (format == kClaudeFormat && plugin_path_exists(root / "hooks" / "hooks.json")) {
    if (auto checked = parse_plugin_hooks(root, "./hooks/hooks.json"); !checked) return checked;
  }
  if (const auto servers = manifest.find("mcpServers"); servers != manifest.end()) {
    if (auto checked = parse_plugin_mcp_servers(root, *servers); !checked) return checked;
  }
  if (plugin_path_exists(root / ".mcp.json")) {
    if (auto checked = parse_plugin_mcp_servers(root, "./.mcp.json"); !checked) return checked;
  }
  return {};
}

// The normalized manifest goes to the claude location whatever the format was. A later
// find_manifest on this folder would therefore pick it first and report kClaudeFormat, so the
// original format has to be carried along from the first read, as build_record does.
Check write_manifest(const fs::path& root, const Json& manifest) {
  const auto path = root / ".claude-plugin" / "plugin.json";
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(os_error_text(errno));
  // The replace handler turns invalid UTF-8 into replacement characters, where the default handler
  // would throw.
  out << manifest.dump(2, ' ', false, Json::error_handler_t::replace);
  // Closing flushes the buffer, so a late write error such as a full disk shows in the stream
  // state tested next.
  out.close();
  if (!out) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::string portable_plugin_schema_url() {
  return "https://" + std::string(kPortableSchemaHost) + std::string(kPortableSchemaPath);
}

std::expected<NormalizedPluginManifest, std::string> read_plugin_manifest(const fs::path& root) {
  auto found = find_manifest(root);
  if (!found) return std::unexpected(std::move(found.error()));
  NormalizedPluginManifest result{std::move(found->format), std::move(found->value), {}};
  Json& manifest = result.manifest;
  // Must come before the steps below, which look up keys and expect an object.
  if (!manifest.is_object()) return std::unexpected(std::string("Invalid plugin manifest"));
  if (auto checked = check_identity(manifest); !checked) return std::unexpected(std::move(checked.error()));
  extract_unknown_manifest_keys(manifest, result.format, result.skipped);
  note_side_files(root, result.format, result.skipped);
  if (result.format == kCodexFormat && plugin_path_exists(root / "mcp.json")) {
    if (manifest.contains("mcpServers")) return std::unexpected(std::string("Conflicting portable MCP configuration"));
    // Entered as if the manifest had declared it, so check_servers_and_hooks tests it and
    // write_manifest stores it. This has to happen before both. A manifest with its own mcpServers
    // is refused, not merged.
    manifest["mcpServers"] = "./mcp.json";
  }
  if (auto checked = check_components(root, manifest); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = check_servers_and_hooks(root, manifest, result.format); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto written = write_manifest(root, manifest); !written) return std::unexpected(std::move(written.error()));
  return result;
}

}  // namespace kiv
