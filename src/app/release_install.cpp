/*
 * Unpacks a gzip tar into a hidden folder beside the program folder, then swaps the two by
 * renaming, so the program folder is untouched until the whole archive has been read and accepted.
 * Each entry passes a name check, a kind check and a duplicate check before anything is written
 * for it. Failures travel up as text, while FolderRemoval objects clean up on the way out. The
 * swap depends on its order: unpack, look for the program, set the mode, move the old folder
 * aside, move the new one in.
 */
#include "app/release_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "base/error_result.hpp"
#include "platform/archive_library.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// Removes the folder it holds unless released.
class FolderRemoval {
 public:
  explicit FolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderRemoval() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void release() { folder_.clear(); }
  FolderRemoval(const FolderRemoval&) = delete;
  FolderRemoval& operator=(const FolderRemoval&) = delete;

 private:
  // Empty once released, which turns the destructor into a no-op.
  fs::path folder_;
};

// The entry's name relative to the program folder ("./" and trailing "/" dropped); empty
// for the archive's top folder itself. Refuses absolute names and "..".
std::expected<fs::path, std::string> relative_entry_name(const char* raw) {
  if (raw == nullptr) return error_result("the release holds an entry without a name");
  const std::string name(raw);
  if (name.starts_with('/')) return error_result("the release holds an absolute name: " + name);
  fs::path relative;
  // Rebuilding the path part by part makes different spellings equal: "./bin//kiv" and "bin/kiv"
  // both give "bin/kiv", and "./" gives an empty path.
  for (const auto& part : fs::path(name)) {
    if (part == "..") return error_result("the release holds a name that leaves its folder: " + name);
    if (part.empty() || part == ".") continue;
    relative /= part;
  }
  return relative;
}

std::expected<void, std::string> check_entry_kind(struct archive_entry* entry, const std::string& name) {
  // Links are looked for before the type, because a hard link can carry the type of a regular file
  // and would pass the check below.
  if (libarchive().entry_hardlink(entry) != nullptr || libarchive().entry_symlink(entry) != nullptr) {
    return error_result("the release holds a link: " + name);
  }
  const auto type = libarchive().entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) return error_result("the release holds an entry that is no file or folder: " + name);
  if ((libarchive().entry_perm(entry) & (S_ISUID | S_ISGID)) != 0) return error_result("the release holds a set-id entry: " + name);
  return {};
}

std::expected<void, std::string> write_entry_file(struct archive* reader, const fs::path& target, mode_t mode) {
  // O_EXCL makes an existing target an error instead of overwriting it, and O_NOFOLLOW refuses a
  // symbolic link in its place.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return error_result("cannot create " + display_path(target) + ": " + os_error_text(errno));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  // End of the data so far. After a block of 4096 bytes at offset 0, a block at offset 8192 lies
  // beyond 4096, so the descriptor seeks over the hole; a block at 4096 needs no seek.
  la_int64_t written_to = 0;
  while (true) {
    // Anything but ARCHIVE_OK counts as damage, libarchive's warnings included.
    const int status = libarchive().read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      ::close(fd);
      return error_result("the release archive is damaged: " + std::string(libarchive().error_string(reader) ? libarchive().error_string(reader) : "unreadable data"));
    }
    // Holes of a sparse entry read back as zeros.
    if (offset > written_to && ::lseek(fd, offset, SEEK_SET) < 0) {
      ::close(fd);
      return error_result("cannot write " + display_path(target) + ": " + os_error_text(errno));
    }
    if (auto written = write_all_to_fd(fd, std::string_view(static_cast<const char*>(block), size)); !written) {
      ::close(fd);
      return error_result("cannot write " + display_path(target) + ": " + os_error_text(written.error()));
    }
    written_to = offset + static_cast<la_int64_t>(size);
  }
  // Seeking alone does not lengthen a file, so ftruncate fixes the length if the last block
  // reported was empty and lay past a hole. fchmod then sets the exact mode, since the umask may
  // have removed bits at open.
  if (::ftruncate(fd, written_to) != 0 || ::fchmod(fd, mode) != 0) {
    // Saved first, because close may change errno.
    const int cause = errno;
    ::close(fd);
    return error_result("cannot write " + display_path(target) + ": " + os_error_text(cause));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return error_result("cannot write " + display_path(target) + ": " + os_error_text(errno));
  return {};
}

std::expected<void, std::string> unpack(const fs::path& archive, const fs::path& staging) {
  // Must come before the first use of libarchive() here, so that a failure is returned as a
  // reason.
  if (const auto opened = archive_calls(); !opened) return error_result(opened.error());
  ArchivePtr reader(libarchive().read_new(), libarchive().read_free);
  // Only this filter and this format are switched on, so a zip file, for instance, is not read.
  libarchive().read_support_filter_gzip(reader.get());
  libarchive().read_support_format_tar(reader.get());
  if (libarchive().read_open_filename(reader.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    return error_result("the release is not a gzip tar archive");
  }
  std::set<fs::path> seen;
  while (true) {
    struct archive_entry* entry = nullptr;
    const int status = libarchive().read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      const char* why = libarchive().error_string(reader.get());
      return error_result("the release archive is damaged: " + std::string(why ? why : "unreadable header"));
    }
    const char* raw_name = libarchive().entry_pathname(entry);
    auto relative = relative_entry_name(raw_name);
    // This has to precede the kind check: it refuses a null name, which check_entry_kind would
    // turn into a std::string.
    if (!relative) return std::unexpected(std::move(relative.error()));
    if (auto kind = check_entry_kind(entry, raw_name); !kind) return kind;
    if (relative->empty()) continue;  // the top folder is the staging folder itself
    // Compared after normalising, so "kiv" and "./kiv" count as the same name.
    if (!seen.insert(*relative).second) return error_result("the release holds one name twice: " + relative->string());
    const fs::path target = staging / *relative;
    std::error_code error;
    // An archive may list a file before its folder, or leave the folder out, so missing parents
    // are made here.
    fs::create_directories(target.parent_path(), error);
    if (error) return error_result("cannot create " + display_path(target.parent_path()) + ": " + os_error_text(error));
    // Keeps the permission bits only; a sticky bit, which the kind check lets through, is dropped.
    const mode_t mode = libarchive().entry_perm(entry) & 0777;
    // A folder that already exists is accepted, since an earlier file inside it may have caused
    // its creation.
    if (libarchive().entry_filetype(entry) == AE_IFDIR) {
      // Folders stay writable for their owner while the files go in.
      if (::mkdir(target.c_str(), mode | 0700) != 0 && errno != EEXIST) {
        return error_result("cannot create " + display_path(target) + ": " + os_error_text(errno));
      }
      continue;
    }
    if (auto written = write_entry_file(reader.get(), target, mode); !written) return written;
  }
  return {};
}

// The staging and set-aside names beside the program folder: hidden, unique per attempt.
fs::path sibling_of(const fs::path& program_folder, std::string_view role) {
  // Sharing the parent folder lets rename move the whole tree without copying. The program folder
  // must come without a trailing slash, or filename() would be empty.
  return program_folder.parent_path() /
         ("." + program_folder.filename().string() + "." + std::string(role) + random_temp_name());
}

}  // namespace

std::expected<void, std::string> install_release_archive(const fs::path& archive, const fs::path& program_folder,
                                                         const std::string& executable_name) {
  struct stat folder_info {};
  if (::stat(program_folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
    return error_result("cannot read the program folder " + display_path(program_folder) + ": " + os_error_text(errno));
  }
  const fs::path staging = sibling_of(program_folder, "update");
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return error_result("cannot create " + display_path(staging) + ": " + os_error_text(errno));
  }
  // From here on every return before release() removes the staging folder.
  FolderRemoval staging_removal(staging);
  if (auto unpacked = unpack(archive, staging); !unpacked) return unpacked;
  struct stat executable_info {};
  // lstat does not follow links, so the program itself has to be a regular file at the top of the
  // archive.
  if (::lstat((staging / executable_name).c_str(), &executable_info) != 0 || !S_ISREG(executable_info.st_mode)) {
    return error_result("the release does not hold the program " + executable_name);
  }
  // Done after unpacking, which needs the owner's write access that the old folder's mode might
  // lack.
  if (::chmod(staging.c_str(), folder_info.st_mode & 07777) != 0) {
    return error_result("cannot prepare " + display_path(staging) + ": " + os_error_text(errno));
  }

  const fs::path old_folder = sibling_of(program_folder, "previous");
  // A non-empty folder cannot be replaced by rename, so the old one has to leave its name first.
  if (::rename(program_folder.c_str(), old_folder.c_str()) != 0) {
    return error_result("cannot move the program folder aside: " + os_error_text(errno));
  }
  if (::rename(staging.c_str(), program_folder.c_str()) != 0) {
    // Kept before the old folder is moved back, as that rename may overwrite errno.
    const int cause = errno;
    ::rename(old_folder.c_str(), program_folder.c_str());
    return error_result("cannot move the new program folder in place: " + os_error_text(cause));
  }
  // The staging folder now is the program folder, so nothing is left to remove under its old name.
  staging_removal.release();
  // The old files are no longer needed; a running copy keeps its open file until it ends.
  FolderRemoval old_removal(old_folder);
  return {};
}

}  // namespace kiv
