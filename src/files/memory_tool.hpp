#pragma once

// The memory tool: appends, replaces or deletes one short conclusion in an account's
// memory files or in the open project's KIV.md, and the two remember commands.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "files/ae_project.hpp"
#include "files/files_state.hpp"
#include "files/memory_event.hpp"

namespace kiv {

// Decodes &amp; &lt; &gt; &quot; &#39; in one left-to-right pass.
std::string unescape_memory_markup(std::string_view text);

struct MemorySource {
  std::string name;
  std::filesystem::path path;
  std::string content;  // as loaded at the start of the change
};

// A change that passed every check and is ready to be written.
struct MemoryWrite {
  MemorySource target;
  std::string new_content;
  Json reply;  // the success reply once the write is verified
};

// Either a reply that needs no write (a refusal or "noop") or the write to make.
using MemoryChangePlan = std::variant<Json, MemoryWrite>;

// Loads the scope's sources and decides the change; writes nothing.
std::expected<MemoryChangePlan, std::string> plan_memory_change(const KivFilesState& state, std::string_view account_id,
                                                                std::string_view text, std::string_view scope,
                                                                const std::optional<std::string>& replaces,
                                                                const std::optional<Json>& project_info);

// Writes a planned change after checking that its file still holds what was loaded
// ("Memory changed; reload before saving"), then verifies it by reading it back.
std::expected<Json, std::string> commit_memory_change(const MemoryChangePlan& plan);

// The reply of remember_memory for an error text of the change.
Json memory_change_failure_reply(std::string_view text);

// Answers a MemoryChangeReply, or a plain error text of the file work. The caller holds the lock.
std::expected<Json, std::string> apply_memory_change(KivFilesState& state, std::string_view account_id,
                                                     std::string_view text, std::string_view scope,
                                                     const std::optional<std::string>& replaces,
                                                     const std::optional<Json>& project_info);

struct RememberRequest {
  std::string account_id;
  std::optional<std::string> text;
  std::optional<std::string> scope;
  std::optional<std::string> replaces;
};

// The body of remember_memory and the agent's remember tool; always a MemoryChangeReply.
// The project query for the "project" scope goes to `ae` before the lock is taken.
Json remember_memory(const std::shared_ptr<KivFilesState>& state, AeProjectSource* ae, const RememberRequest& request,
                     const EmitMemoryChanged& emit);

// Appends a conclusion to MEMORY.md unless an equal line exists; true when appended.
std::expected<bool, std::string> remember_account_memory_entry(const std::filesystem::path& root,
                                                               std::string_view account_id, std::string_view text);

std::expected<Json, std::string> remember_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                         std::string_view account_id, std::string_view text,
                                                         const EmitMemoryChanged& emit);

}  // namespace kiv
