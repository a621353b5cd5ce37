/*
 * Copies a list of files and folders and reports on each item separately. For each item, copy_item
 * resolves the paths, plan_entry turns the source tree into a flat plan without writing anything,
 * and carry_out works through that plan, handing files to copy_file_entry. Several checks are
 * repeated while copying, because the file system can change after planning. One CopyCall runs
 * through the items with the cancel flag, the limits and the bytes copied so far. A failure ends
 * its own item, the following items are still tried, and files already completed stay.
 */
#include "tools/copy_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/path_components.hpp"
#include "platform/os_error.hpp"
#include "platform/path_policy.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "records/decode.hpp"
#include "records/tool_runtime_records.hpp"
#include "tools/core_path_roots.hpp"
#include "tools/core_tools.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCancelled = "复制已停止。已完成的文件已保留。";
constexpr std::string_view kChangedHint =
    "Check the failed items. Files can only be copied into a .kiv-files folder; correct those destinations and retry "
    "only the failed items.";

// Atomic, so that the observer can be exchanged while a copy runs on another thread; null switches
// it off.
std::atomic<CopyStepObserver> step_observer{nullptr};

// Loads the pointer once, so the value tested for null is also the one called.
void observe(std::string_view step, const fs::path& path) {
  if (const auto observer = step_observer.load()) observer(step, path);
}

using Step = std::expected<void, CoreToolError>;

std::unexpected<CoreToolError> fail(std::string_view code, std::string message) {
  return std::unexpected(core_tool_error(code, std::move(message)));
}
std::unexpected<CoreToolError> tool_failed(std::string message) { return fail("TOOL_FAILED", std::move(message)); }
std::unexpected<CoreToolError> policy_failed(ToolPathError error) {
  return std::unexpected(path_policy_tool_error(std::move(error)));
}

// The destination is the resolved path. The size is the one seen while planning, which the opened
// file must still have when it is copied; folders carry 0.
struct PlanEntry {
  fs::path source;
  fs::path destination;
  std::uint64_t size = 0;
  bool is_folder = false;
};

// Lives for one tool call and must not outlast the flag and limits it refers to. copied_bytes runs
// on across items.
struct CopyCall {
  const RunCancelFlag& cancel;
  const CopyLimits& limits;
  bool overwrite = false;
  std::uint64_t copied_bytes = 0;
};

Step check_cancel(const CopyCall& call) {
  if (call.cancel.is_cancelled()) return fail("CANCELLED", std::string(kCancelled));
  return {};
}

Step refuse_linked(const fs::path& path) {
  if (auto unlinked = refuse_linked_path(path); !unlinked) return tool_failed(unlinked.error());
  return {};
}

std::expected<fs::path, CoreToolError> checked_destination(const fs::path& destination) {
  auto resolved = check_copy_destination(destination);
  if (!resolved) return policy_failed(std::move(resolved.error()));
  return std::move(*resolved);
}

// Appends the source and then, depth first, its children. Since a folder precedes its contents in
// the plan, carry_out creates it before the files inside. planned adds up the sizes of the current
// item only.
Step plan_entry(CopyCall& call, const fs::path& source, const fs::path& destination, std::size_t depth,
                std::vector<PlanEntry>& plan, std::uint64_t& planned) {
  if (auto step = check_cancel(call); !step) return step;
  // The item itself has depth 0, so with max_depth 64 an entry 64 levels below it still passes and
  // one at 65 does not. Folders count as entries too.
  if (depth > call.limits.max_depth || plan.size() >= call.limits.max_entries) {
    return fail("COPY_LIMIT_EXCEEDED", "Copy exceeds 20,000 entries or 64 directory levels per item.");
  }
  if (auto step = refuse_linked(source); !step) return step;
  if (auto allowed = check_copy_source(source); !allowed) return policy_failed(std::move(allowed.error()));
  struct stat info {};
  // lstat describes a link itself and not its target, so the next line can refuse links instead of
  // copying what they point to.
  if (::lstat(source.c_str(), &info) != 0) return tool_failed(os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return fail("INVALID_PATH", "Only regular files and directories can be copied.");
  auto resolved = checked_destination(destination);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const bool is_folder = S_ISDIR(info.st_mode);
  struct stat existing {};
  // Overwriting never changes the type: a file may replace a regular file, and a folder merges
  // into an existing folder, but neither may take the place of the other.
  if (::stat(resolved->c_str(), &existing) == 0) {
    if (!call.overwrite) return fail("ALREADY_EXISTS", "Copy destination already exists.");
    if (is_folder != S_ISDIR(existing.st_mode)) return fail("INVALID_PATH", "Source and destination types differ.");
    if (!is_folder && !S_ISREG(existing.st_mode)) return fail("INVALID_PATH", "Copy destination is not a regular file.");
  }
  const std::uint64_t size = is_folder ? 0 : static_cast<std::uint64_t>(info.st_size);
  // Checks this item on its own; copy_item later adds what earlier items have copied.
  if (size > call.limits.max_file_bytes || planned + size > call.limits.max_total_bytes) {
    return fail("COPY_LIMIT_EXCEEDED", "Copy exceeds 2 GiB per file or 10 GiB total.");
  }
  planned += size;
  plan.push_back(PlanEntry{source, *resolved, size, is_folder});
  if (!is_folder) return {};
  std::error_code error;
  fs::directory_iterator listing(source, error);
  if (error) return tool_failed(os_error_text(error));
  // If increment fails, the iterator becomes the end iterator and the loop stops as if finished.
  // The check after the loop tells the two apart, so a partly read folder is not taken for a
  // complete one.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    const fs::path child = listing->path();
    if (auto step = plan_entry(call, child, *resolved / child.filename(), depth + 1, plan, planned); !step) return step;
  }
  if (error) return tool_failed(os_error_text(error));
  return {};
}

// Removes the temporary file unless it was moved into place.
struct TempFile {
  fs::path path;
  UniqueFd fd;
  bool persisted = false;
  // Runs on every early return once the temporary file exists, so a cancelled or failed copy
  // removes its partial file.
  ~TempFile() {
    if (!path.empty() && !persisted) ::unlink(path.c_str());
  }
};

// Writes the content to a temporary file in the destination's folder and renames it at the end, so
// the final name shows either its earlier state or the complete copy. Using the same folder keeps
// the rename within one directory.
Step copy_file_entry(CopyCall& call, const PlanEntry& entry) {
  // O_NOFOLLOW makes the open fail if the last part of the path has become a link since planning.
  const UniqueFd source(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!source.valid()) return tool_failed(os_error_text(errno));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return tool_failed(os_error_text(errno));
  // Asks the open descriptor, so the answer is about the very file read below. The size must equal
  // the planned one, because the limits were judged on it.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.size) {
    return fail("SOURCE_CHANGED", "Copy source changed; retry after it stops changing.");
  }
  observe("copying", entry.source);
  const fs::path parent = entry.destination.parent_path();
  if (parent.empty() || parent == entry.destination) return tool_failed("Missing copy destination parent.");
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return tool_failed(os_error_text(error));
  TempFile temp;
  temp.path = parent / random_temp_name();
  // O_EXCL refuses a name that already exists. The finished file keeps mode 0600, as no later step
  // changes it.
  temp.fd = UniqueFd(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!temp.fd.valid()) {
    // Saves errno before another call can change it. Clearing the path then keeps the destructor
    // from deleting a file that this call did not create.
    const int failure = errno;
    temp.path.clear();
    return tool_failed(os_error_text(failure));
  }
  std::vector<char> buffer(kCopyBufferBytes);
  std::uint64_t total = 0;
  while (true) {
    if (auto step = check_cancel(call); !step) return step;
    const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return tool_failed(os_error_text(errno));
    }
    if (count == 0) break;
    total += static_cast<std::uint64_t>(count);
    // Checked before the block is written, so a growing source cannot put more than the planned
    // size into the copy.
    if (total > entry.size) return fail("SOURCE_CHANGED", "Copy source grew; retry after it stops changing.");
    std::size_t written = 0;
    // write may take fewer bytes than offered; the loop goes on from the first byte not yet
    // written.
    while (written < static_cast<std::size_t>(count)) {
      const ssize_t step = ::write(temp.fd.get(), buffer.data() + written, static_cast<std::size_t>(count) - written);
      if (step < 0) {
        if (errno == EINTR) continue;
        return tool_failed(os_error_text(errno));
      }
      written += static_cast<std::size_t>(step);
    }
    // Counts bytes as they are written, so a file given up later still uses part of the call's
    // total allowance.
    call.copied_bytes += static_cast<std::uint64_t>(count);
  }
  if (total < entry.size) return fail("SOURCE_CHANGED", "Copy source shrank; retry after it stops changing.");
  // Flushes the content before the rename, so that after a crash the final name does not stand for
  // data that had not reached the disk.
  if (::fsync(temp.fd.get()) != 0) return tool_failed(os_error_text(errno));
  if (auto step = check_cancel(call); !step) return step;
  observe("persist", entry.destination);
  // Time has passed since the check in carry_out, so the policy is asked once more right before
  // the move. Only success matters here; the rename uses the planned path.
  if (auto resolved = checked_destination(entry.destination); !resolved) return std::unexpected(resolved.error());
  // Without overwrite the move itself refuses a destination that appeared meanwhile.
  const unsigned flags = call.overwrite ? 0U : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, entry.destination.c_str(), flags) != 0) {
    return tool_failed(persist_temp_file_error(errno));
  }
  temp.persisted = true;
  return {};
}

// Repeats the link and destination checks for each entry, since earlier entries may have taken
// long to copy. item_bytes grows only with finished files, so a failed item reports just what was
// kept, unlike call.copied_bytes.
Step carry_out(CopyCall& call, const PlanEntry& entry, std::uint64_t& item_bytes) {
  if (auto step = check_cancel(call); !step) return step;
  if (auto step = refuse_linked(entry.source); !step) return step;
  if (auto resolved = checked_destination(entry.destination); !resolved) return std::unexpected(resolved.error());
  if (entry.is_folder) {
    struct stat existing {};
    // Without overwrite, a folder found here has appeared since planning; accepting it would mix
    // the copy with foreign content.
    if (!call.overwrite && ::stat(entry.destination.c_str(), &existing) == 0) {
      return fail("ALREADY_EXISTS", "Copy destination already exists.");
    }
    std::error_code error;
    fs::create_directories(entry.destination, error);
    if (error) return tool_failed(os_error_text(error));
    return {};
  }
  if (auto step = copy_file_entry(call, entry); !step) return step;
  item_bytes += entry.size;
  return {};
}

// Fills destination as it goes, which copy_files_tool reports only on success. The order matters:
// the source is checked for links before canonical resolves them.
Step copy_item(CopyCall& call, const CopyItem& item, std::uint64_t& item_bytes, fs::path& destination) {
  if (auto step = check_cancel(call); !step) return step;
  if (!fs::path(item.from).is_absolute() || item.from.find('\0') != std::string::npos ||
      item.to.find('\0') != std::string::npos) {
    return fail("INVALID_PATH", "Copy paths must be absolute and contain no NUL bytes.");
  }
  if (auto step = refuse_linked(item.from); !step) return step;
  // Checks the folded spelling as well, because folding can name another path: /a/link/../b
  // becomes /a/b, while the system would go through link first.
  if (auto step = refuse_linked(normalize_path_lexically(item.from)); !step) return step;
  std::error_code error;
  const fs::path source = fs::canonical(item.from, error);
  if (error) return tool_failed(os_error_text(error));
  destination = item.to;
  // A trailing slash means copying into that folder: /x/a.txt to /y/ gives /y/a.txt. Without the
  // slash, the text is taken as the full new name, even if a folder of that name exists.
  if (!item.to.empty() && item.to.back() == '/') {
    const auto names = path_components(source);
    if (names.empty() || names.back() == "/") return tool_failed("Cannot copy a filesystem root.");
    destination = fs::path(item.to) / names.back();
  }
  auto resolved = checked_destination(destination);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  destination = *resolved;
  // Covers equal paths and nesting both ways: /a to /a/b would place the copy inside its source,
  // and /a/b to /a would aim at the folder holding it. Resolved paths are compared, not the texts
  // given.
  if (path_has_prefix(*resolved, source) || path_has_prefix(source, *resolved)) {
    return fail("INVALID_PATH", "Source and destination must not overlap.");
  }
  std::vector<PlanEntry> plan;
  std::uint64_t planned = 0;
  if (auto step = plan_entry(call, source, *resolved, 0, plan, planned); !step) return step;
  // Adds what earlier items have used: with a limit of 10 GiB, 7 copied and 4 planned are refused
  // before this item writes anything.
  if (call.copied_bytes + planned > call.limits.max_total_bytes) {
    return fail("COPY_LIMIT_EXCEEDED", "Copy total exceeds 10 GiB.");
  }
  observe("planned", source);
  // Stops at the first failure and leaves the entries already carried out in place.
  for (const auto& entry : plan) {
    if (auto step = carry_out(call, entry, item_bytes); !step) return step;
  }
  return {};
}

}  // namespace

std::string persist_temp_file_error(int errno_value) {
  return "failed to persist temporary file: " + os_error_text(errno_value);
}

void set_copy_step_observer(CopyStepObserver observer) { step_observer.store(observer); }

// Only arguments that do not decode or a wrong number of items fail the call itself. Errors of
// single items go into the answer, so the caller can see which ones to retry.
std::expected<Json, CoreToolError> copy_files_tool(const Json& arguments, const RunCancelFlag& cancel,
                                                   const CopyLimits& limits) {
  auto args = records::decode<CopyFilesArgs>(arguments);
  if (!args) return fail("INVALID_ARGUMENT", std::move(args.error()));
  if (args->items.empty() || args->items.size() > limits.max_items) {
    return fail("INVALID_ARGUMENT", "copy_files requires 1\u2013200 items.");
  }
  CopyCall call{cancel, limits, args->overwrite};
  Json items = Json::array();
  std::size_t copied = 0;
  for (const auto& item : args->items) {
    std::uint64_t item_bytes = 0;
    fs::path destination;
    auto outcome = copy_item(call, item, item_bytes, destination);
    Json result{{"bytes", item_bytes}, {"from", item.from}, {"ok", outcome.has_value()}};
    if (outcome) {
      ++copied;
      result["to"] = display_path(destination);
    } else {
      // A failed item may have no resolved destination, so its result repeats the requested text.
      result["error"] = core_tool_error_object(std::move(outcome.error()));
      result["to"] = item.to;
    }
    items.push_back(std::move(result));
  }
  const std::size_t failed = args->items.size() - copied;
  const std::string summary =
      "已复制 " + std::to_string(copied) + " 项，" + std::to_string(failed) + " 项未完成。";
  // ok is true only if no item failed. Five items with two failures give copied 3, failed 2 and
  // the error below, while data still lists all five.
  Json answer{{"data", {{"copied", copied}, {"failed", failed}, {"items", std::move(items)}}},
              {"ok", failed == 0},
              {"summary", summary},
              {"toolName", "copy_files"}};
  if (failed > 0) {
    answer["error"] = Json{{"classification", "recoverable"},
                           {"code", "COPY_FILES_FAILED"},
                           {"hint", std::string(kChangedHint)},
                           {"message", summary}};
  }
  return answer;
}

// Runs with the default limits from the declaration of copy_files_tool.
CoreToolOutcome copy_files_blocking(const Json& arguments, const RunCancelFlag& cancel) {
  return copy_files_tool(arguments, cancel);
}

}  // namespace kiv
