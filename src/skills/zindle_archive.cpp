/*
 * Unpacks a gzip-compressed tar through libarchive, one entry at a time, and finds the folder in
 * the result that holds SKILL.md. Each header passes the count, type, path and size checks before
 * its data is read, and the data is then written by write_entry_file rather than by libarchive's
 * own extraction. A running entry count and a sum of declared sizes carry the limits across
 * entries. An error leaves the entries written before it on disk, so the destination is usable
 * only after success.
 */
#include "skills/zindle_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "base/portable_relative_path.hpp"
#include "base/unicode.hpp"
#include "platform/archive_library.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "skills/skill_files.hpp"

namespace kiv {
namespace {

using ArchiveReader = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive may have no text for an error, and building a std::string from null is undefined.
std::string reader_error(archive* reader) {
  const char* text = libarchive().error_string(reader);
  return text ? text : "unknown archive error";
}

// The entry path as UTF-8, however the header stored it.
std::optional<std::string> entry_path(archive_entry* entry) {
  // Header bytes that already are UTF-8 are taken as they stand; libarchive's converted form is
  // asked for only when they are not.
  if (const char* raw = libarchive().entry_pathname(entry); raw && is_valid_utf8(raw)) return std::string(raw);
  if (const char* utf8 = libarchive().entry_pathname_utf8(entry); utf8 && is_valid_utf8(utf8)) return std::string(utf8);
  return std::nullopt;
}

// A tar hard link can be reported with the regular file type, so the type alone does not exclude
// it. Sparse files are refused too.
bool is_plain_file(archive_entry* entry) {
  return libarchive().entry_filetype(entry) == AE_IFREG && !libarchive().entry_hardlink(entry) &&
         libarchive().entry_sparse_count(entry) == 0;
}

// Succeeds when the folder already exists, so a folder entry may repeat or follow files inside it.
std::expected<void, std::string> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("failed to create Zindle directory " + display_path(folder) + ": " + os_error_text(error));
  return {};
}

// Our own write of one entry's data: whatever stood at the target goes first, the new file
// is never reached through a link, gets 0755 or 0644 by the owner-execute bit and the
// entry's modification time; no ownership or special bits are applied.
std::expected<void, std::string> write_entry_file(archive* reader, archive_entry* entry,
                                                  const std::filesystem::path& target) {
  const auto failure = [&](const std::string& reason) {
    return std::unexpected("failed to extract Zindle file " + display_path(target) + ": " + reason);
  };
  // unlink removes a link itself, not what it points to. When an archive holds the same path twice
  // the later entry wins, while a folder standing at the target makes this fail and ends the
  // extraction.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return failure(os_error_text(errno));
  // Only the owner's execute bit counts: 0700 becomes 0755, while 0640 and even 0655 become 0644.
  const mode_t mode = (libarchive().entry_perm(entry) & S_IXUSR) ? 0755 : 0644;
  // O_EXCL makes the open fail if something has appeared at the target since the unlink.
  const UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return failure(os_error_text(errno));
  char buffer[64 * 1024];
  while (true) {
    const la_ssize_t read = libarchive().read_data(reader, buffer, sizeof buffer);
    // Warnings are negative too, so here they end the extraction, unlike a warning on a header.
    if (read < 0) return failure(reader_error(reader));
    if (read == 0) break;
    if (auto written = write_all_to_fd(fd.get(), std::string_view(buffer, static_cast<std::size_t>(read))); !written) {
      return failure(os_error_text(written.error()));
    }
  }
  // The mode given to open is reduced by the umask: under 077 a 0644 file would start as 0600.
  // This sets the intended bits.
  if (::fchmod(fd.get(), mode) != 0) return failure(os_error_text(errno));
  if (libarchive().entry_mtime_is_set(entry)) {
    // Set after the last write, which would otherwise move the modification time. UTIME_OMIT
    // leaves the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT}, {libarchive().entry_mtime(entry), libarchive().entry_mtime_nsec(entry)}};
    if (::futimens(fd.get(), times) != 0) return failure(os_error_text(errno));
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> extract_zindle_archive(const std::filesystem::path& archive_path,
                                                                 const std::filesystem::path& destination) {
  // Declared before the reader, which only borrows the descriptor: destruction runs in reverse, so
  // the reader is freed before the file closes.
  const UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected("failed to open Zindle archive " + display_path(archive_path) + ": " + os_error_text(errno));
  }
  if (const auto opened = archive_calls(); !opened) return std::unexpected(opened.error());
  const ArchiveReader reader(libarchive().read_new(), libarchive().read_free);
  // The gzip decoder is required, not guessed: data that is not gzip fails to decode.
  if (libarchive().read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      libarchive().read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      libarchive().read_open_fd(reader.get(), fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected("failed to read Zindle archive entry: " + reader_error(reader.get()));
  }
  std::uint64_t taken = 0;
  std::uint64_t declared_total = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = libarchive().read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return taken;
    // ARCHIVE_WARN itself passes, since the header is still usable; only lower codes are failures.
    if (status < ARCHIVE_WARN) return std::unexpected("failed to read Zindle archive entry: " + reader_error(reader.get()));
    // Tested before the count goes up, so 4096 entries pass and the header of the 4097th is
    // refused. Folders count as well.
    if (taken >= kZindleMaxEntries) {
      return std::unexpected("Zindle archive contains more than " + std::to_string(kZindleMaxEntries) + " entries.");
    }
    const bool folder = libarchive().entry_filetype(entry) == AE_IFDIR;
    if (!folder && !is_plain_file(entry)) return std::unexpected("Zindle archive contains a link or unsupported entry type.");
    const auto path = entry_path(entry);
    if (!path) return std::unexpected("failed to read Zindle archive path: path is not valid UTF-8");
    ++taken;
    const auto components = portable_relative_components(*path);
    if (!components) return std::unexpected("archive entry escapes the extraction root: " + *path);
    if (components->empty()) return std::unexpected(std::string("archive entry path is empty"));
    // The target is built from the checked components, never from the raw entry path.
    std::filesystem::path target = destination;
    for (const auto& component : *components) target /= component;
    if (folder) {
      if (auto created = create_folder(target); !created) return std::unexpected(created.error());
      // A folder takes no mode or time from its header and adds nothing to the size total.
      continue;
    }
    // Both limits below rest on the declared size, so an entry without one cannot be admitted. The
    // sign test must come before the cast, which would turn a negative size into a huge one.
    if (!libarchive().entry_size_is_set(entry) || libarchive().entry_size(entry) < 0) {
      return std::unexpected(std::string("failed to read Zindle archive entry size: size not recorded"));
    }
    const auto size = static_cast<std::uint64_t>(libarchive().entry_size(entry));
    if (size > kZindleMaxFileBytes) {
      return std::unexpected("Zindle archive entry exceeds the " + std::to_string(kZindleMaxFileBytes) + " byte limit.");
    }
    // The sum stops at the largest value instead of wrapping to a small one that would pass. Four
    // files of 16 MiB reach exactly 64 MiB and are accepted; one more byte in a fifth is refused.
    declared_total = size > std::numeric_limits<std::uint64_t>::max() - declared_total
                         ? std::numeric_limits<std::uint64_t>::max()
                         : declared_total + size;
    if (declared_total > kZindleMaxExtractedBytes) {
      return std::unexpected("Zindle archive exceeds the " + std::to_string(kZindleMaxExtractedBytes) +
                             " byte extracted limit.");
    }
    // An archive may list "a/b.txt" without an entry for "a", so the parents are created here.
    if (auto created = create_folder(target.parent_path()); !created) return std::unexpected(created.error());
    if (auto written = write_entry_file(reader.get(), entry, target); !written) return std::unexpected(written.error());
  }
}

// A SKILL.md in the root wins over those in subfolders. Among subfolders the directory's order
// decides, which is not sorted, so a package with several has no fixed choice.
std::optional<std::filesystem::path> verify_skill_package(const std::filesystem::path& extracted) {
  if (has_followed_metadata(extracted / "SKILL.md")) return extracted;
  std::error_code error;
  std::filesystem::directory_iterator entries(extracted, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    std::error_code entry_error;
    // A folder whose type cannot be read is passed over, not reported.
    if (entry.is_directory(entry_error) && has_followed_metadata(entry.path() / "SKILL.md")) return entry.path();
  }
  return std::nullopt;
}

}  // namespace kiv
