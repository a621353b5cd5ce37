#pragma once

// copy_files: files and folders from any absolute location, reached without a link, into
// a .kiv-files folder. Every item is planned in full before its first byte is copied;
// every file goes to a temporary file beside its destination and is moved into place only
// once complete, flushed and checked again. A failing item never stops the others.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "runs/run_registry.hpp"
#include "tools/core_tool_result.hpp"

namespace kiv {

struct CopyLimits {
  std::size_t max_items = 200;
  std::size_t max_entries = 20'000;
  std::size_t max_depth = 64;
  std::uint64_t max_file_bytes = 2'147'483'648ULL;
  std::uint64_t max_total_bytes = 10'737'418'240ULL;
};

inline constexpr std::size_t kCopyBufferBytes = 65'536;

std::expected<Json, CoreToolError> copy_files_tool(const Json& arguments, const RunCancelFlag& cancel,
                                                   const CopyLimits& limits = {});

// "failed to persist temporary file: <error>"
std::string persist_temp_file_error(int errno_value);

// Test seam: called with "planned" (the item's source) once an item is planned, with
// "copying" (the file's source) once its open source has passed the size check, and with
// "persist" (the destination) before a finished temporary file is moved into place.
// Does nothing unless set.
using CopyStepObserver = void (*)(std::string_view step, const std::filesystem::path& path);
void set_copy_step_observer(CopyStepObserver observer);

}  // namespace kiv
