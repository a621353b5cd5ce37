/*
 * Wraps the POSIX calls for metadata, reading and listing, and compares or cuts paths purely as
 * text. A path is checked for an embedded NUL before c_str() goes to a system call, which would
 * otherwise stop at the NUL and act on a shorter path. The comparing and cutting functions share
 * components_of, which records offsets into the original text; they never touch the disk, so links
 * and ".." are not resolved.
 */
#include "file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "io_error_text.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

// Owns one descriptor and closes it on every return path; copying is deleted because a second
// owner would close the same number again.
struct OpenFile {
  int fd;
  explicit OpenFile(int held) : fd(held) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
};

// A half-open byte range [start, end) that holds no characters itself, so it has meaning only with
// the text it was parsed from.
struct Component {
  std::size_t start;
  std::size_t end;
  bool root;
};

// For "/a//./b/" this gives the root [0,1), "a" [1,2) and "b" [6,7).
std::vector<Component> components_of(std::string_view text) {
  std::vector<Component> parts;
  std::size_t at = 0;
  if (!text.empty() && text[0] == '/') {
    parts.push_back({0, 1, true});
    at = 1;
  }
  while (at < text.size()) {
    const std::size_t slash = text.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view name = text.substr(at, end - at);
    // Offset 0 is reached here only by a relative path, so "./a" keeps its dot and differs from
    // "a".
    const bool leading_dot = at == 0 && name == ".";
    if (!name.empty() && (name != "." || leading_dot)) parts.push_back({at, end, false});
    at = end + 1;
  }
  return parts;
}

std::string_view component_text(std::string_view text, const Component& part) {
  return text.substr(part.start, part.end - part.start);
}

// Whether the components of `base` start the components of `full`; gives how
// many of `full` they cover.
std::optional<std::size_t> leading_match(std::string_view full, const std::vector<Component>& full_parts,
                                         std::string_view base, const std::vector<Component>& base_parts) {
  if (base_parts.size() > full_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    // A name never contains a slash, so a root matches only another root.
    if (component_text(full, full_parts[i]) != component_text(base, base_parts[i])) return std::nullopt;
  }
  return base_parts.size();
}

}  // namespace

bool path_has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

std::optional<struct stat> status_following_links(const fs::path& path) {
  struct stat info {};
  if (path_has_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<struct stat> status_of_entry(const fs::path& path) {
  struct stat info {};
  if (path_has_nul(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool path_exists(const fs::path& path) { return status_following_links(path).has_value(); }

bool names_directory(const fs::path& path) {
  const auto info = status_following_links(path);
  return info && S_ISDIR(info->st_mode);
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path, std::uint64_t limit) {
  if (path_has_nul(path)) return std::unexpected(kNulInPathText);
  // O_NONBLOCK keeps the open from waiting for a pipe's writer; the type is then checked on the
  // open descriptor, so the file checked is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const OpenFile file{fd};
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularText));
  // Checked before the reserve below, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(std::string(kLargerThanLimitText));
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // The file can grow after fstat, so the limit is applied again to the bytes really read.
    if (bytes.size() > limit) return std::unexpected(std::string(kLargerThanLimitText));
  }
}

std::optional<std::vector<std::string>> list_folder_names(const fs::path& folder) {
  if (path_has_nul(folder)) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) {
  const std::string_view a_text = a.native();
  const std::string_view b_text = b.native();
  const auto a_parts = components_of(a_text);
  const auto b_parts = components_of(b_text);
  // The equal count matters: leading_match alone would also accept b as a mere prefix of a.
  return a_parts.size() == b_parts.size() && leading_match(a_text, a_parts, b_text, b_parts).has_value();
}

std::optional<fs::path> parent_of(const fs::path& path) {
  const std::string_view text = path.native();
  const auto parts = components_of(text);
  if (parts.empty() || parts.back().root) return std::nullopt;
  // A single relative name has the empty path as parent, and that has none, so a climb by repeated
  // calls ends.
  if (parts.size() == 1) return fs::path();
  // Cutting at the end of the previous component drops the separators too: "a//b/" gives "a", and
  // "/a" gives "/".
  return fs::path(std::string(text.substr(0, parts[parts.size() - 2].end)));
}

std::optional<std::string> strip_leading_components(const fs::path& full, const fs::path& base) {
  const std::string_view full_text = full.native();
  const std::string_view base_text = base.native();
  const auto full_parts = components_of(full_text);
  const auto covered = leading_match(full_text, full_parts, base_text, components_of(base_text));
  if (!covered) return std::nullopt;
  if (*covered == full_parts.size()) return std::string();
  // The rest is cut from the original text, so "/a//b/c/" less "/a" is "b/c/", trailing slash
  // included.
  return std::string(full_text.substr(full_parts[*covered].start));
}

}  // namespace kiv::tools_cli
