#pragma once

// An account's memory files: Markdown texts below accounts/<id>/memory, listed, read and
// changed with optimistic checks against the text the caller last read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/files_state.hpp"
#include "files/memory_event.hpp"

namespace kiv {

inline constexpr std::size_t kMemoryFileLimit = 1'048'576;
inline constexpr std::string_view kMemoryConflictsPrefix = "conflicts/";

std::expected<std::filesystem::path, std::string> account_memory_dir(const std::filesystem::path& root,
                                                                     std::string_view account_id);

// The path of a memory file name ("MEMORY.md", "notes/x.md"); the file need not exist.
std::expected<std::filesystem::path, std::string> account_memory_file_path(const std::filesystem::path& root,
                                                                           std::string_view account_id,
                                                                           std::string_view name);

// Names in memory list order: "MEMORY.md" first, then by bytes.
std::expected<std::vector<std::string>, std::string> list_account_memory_files(const std::filesystem::path& root,
                                                                               std::string_view account_id);

std::expected<std::string, std::string> read_account_memory_file(const std::filesystem::path& root,
                                                                 std::string_view account_id, std::string_view name);

std::expected<void, std::string> write_account_memory_file(const std::filesystem::path& root,
                                                           std::string_view account_id, std::string_view name,
                                                           std::string_view content, std::string_view expected);

std::expected<void, std::string> delete_account_memory_file(const std::filesystem::path& root,
                                                            std::string_view account_id, std::string_view name,
                                                            std::string_view expected);

// The conflict folder of a sync object: memory/conflicts/<sha256 of the object name>.
std::filesystem::path memory_conflict_dir(const std::filesystem::path& memory_dir, std::string_view object_name);

bool is_conflict_copy(std::string_view name);

// Command bodies: lock, run, release, then announce a change.
std::expected<Json, std::string> list_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                     std::string_view account_id);
std::expected<Json, std::string> read_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                     std::string_view account_id, std::string_view name);
std::expected<Json, std::string> write_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                      std::string_view account_id, std::string_view name,
                                                      std::string_view content, std::string_view expected,
                                                      const EmitMemoryChanged& emit);
std::expected<Json, std::string> delete_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                       std::string_view account_id, std::string_view name,
                                                       std::string_view expected, const EmitMemoryChanged& emit);

}  // namespace kiv
