/*
 * Walks a source tree and recreates it at the target, file by file. Folders recurse through
 * migrate_directory_tree, a file without a counterpart is copied, and one with a counterpart is
 * only compared by size and SHA-256. Files finished in an earlier run therefore compare equal and
 * are passed over, which is what makes a rerun possible.
 */
#include "files/directory_migration.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> copy_bytes(int from, int to) {
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) return {};
    // A write may take fewer bytes than offered: if 65536 were read and 40000 written, the next
    // step offers the remaining 25536 from that offset.
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(to, buffer + written, static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) return std::unexpected(os_error_text(errno));
      written += step;
    }
  }
}

// Copies into a fresh temporary file beside the target and links it into place without
// replacing: a file that appeared at the target meanwhile makes the copy fail.
std::expected<void, std::string> copy_new_file(const fs::path& source, const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected("Missing target parent");
  if (auto ensured = ensure_private_dir(parent); !ensured) return ensured;

  UniqueFd temp;
  fs::path temp_path;
  for (int attempt = 0; attempt < 65536 && !temp.valid(); ++attempt) {
    temp_path = parent / random_temp_name();
    // O_EXCL makes a name already in use fail with EEXIST, which leads to another random name;
    // other errors end the copy. Mode 0600 keeps the content private until the source's mode is
    // applied.
    temp = UniqueFd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!temp.valid() && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  if (!temp.valid()) return std::unexpected("too many temporary files exist");

  // Every failure after the temporary file exists must go through here, or the file would be left
  // behind. The error text is built before the call, so unlink cannot change the errno it
  // describes.
  const auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(text));
  };
  const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return fail(os_error_text(errno));
  if (auto copied = copy_bytes(input.get(), temp.get()); !copied) return fail(copied.error());
  struct stat info {};
  if (::fstat(input.get(), &info) != 0) return fail(os_error_text(errno));
  // Permissions are set on the open descriptor, where the umask does not apply: a source with mode
  // 0644 gives exactly 0644.
  if (::fchmod(temp.get(), info.st_mode & 07777) != 0) return fail(os_error_text(errno));
  // The content is flushed before the link, so the final name does not appear ahead of its data.
  if (::fsync(temp.get()) != 0) return fail(os_error_text(errno));
  if (::link(temp_path.c_str(), target.c_str()) != 0) {
    return fail("failed to persist temporary file: " + os_error_text(errno));
  }
  ::unlink(temp_path.c_str());
  return {};
}

// Succeeds without touching either file when the contents match. Modes and times are not compared,
// so a difference there is no conflict.
std::expected<void, std::string> compare_existing(const fs::path& source, const fs::path& target) {
  const auto conflict = [&] { return std::unexpected(std::string(kMigrationConflict) + display_path(target)); };
  struct stat source_info {
  }, target_info{};
  if (::stat(source.c_str(), &source_info) != 0) return std::unexpected(os_error_text(errno));
  if (::stat(target.c_str(), &target_info) != 0) return std::unexpected(os_error_text(errno));
  // Different sizes settle the matter without reading either file.
  if (source_info.st_size != target_info.st_size) return conflict();
  const auto source_digest = file_sha256_digest(source);
  if (!source_digest) return std::unexpected(source_digest.error());
  const auto target_digest = file_sha256_digest(target);
  if (!target_digest) return std::unexpected(target_digest.error());
  if (*source_digest != *target_digest) return conflict();
  return {};
}

}  // namespace

std::expected<Sha256Digest, std::string> file_sha256_digest(const fs::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(count));
  }
  Sha256Digest digest{};
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

std::expected<void, std::string> migrate_directory_tree(const fs::path& source, const fs::path& target) {
  // Both checks run again for every entry, since the recursion enters through this function.
  if (auto refused = refuse_linked_path(source); !refused) return refused;
  if (auto refused = refuse_linked_path(target); !refused) return refused;
  // A missing source has nothing to copy; any other failure to read it is an error, so an
  // unreadable source is never reported as copied.
  const auto source_info = stat_if_exists(source, false);
  if (!source_info) return std::unexpected(source_info.error());
  if (!*source_info) return {};
  const struct stat& info = **source_info;

  if (S_ISDIR(info.st_mode)) {
    // The folder is created before its entries are visited, so empty folders are carried over too.
    if (auto created = ensure_private_dir(target); !created) return created;
    return visit_folder_entries(
        source, [&](std::string_view name) { return migrate_directory_tree(source / name, target / name); });
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected("Unsupported migration entry: " + display_path(source));

  // If the lookup itself fails, the copy is tried, and its link step still refuses a name that
  // exists.
  const auto target_exists = entry_exists(target);
  if (target_exists && *target_exists) return compare_existing(source, target);
  return copy_new_file(source, target);
}

}  // namespace kiv
