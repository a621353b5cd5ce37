/*
 * Wraps POSIX file calls so that failures come back as text in std::expected instead of errno. The
 * simple lookups feed the richer ones: entry_exists asks stat_if_exists, read_text_if_exists adds
 * a UTF-8 check to read_file_if_exists, and both file readers open a descriptor, check its type
 * with fstat and drain it through read_up_to. No state is kept between calls and nothing is locked
 * here.
 */
#include "files/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/bounded_json.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// Reads until the end or until `limit` bytes are in; the system's text on failure.
std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit) {
  // With std::string::npos as the limit the buffer size decides each request and the loop runs to
  // the end of the file. With a limit of 100000 a full first read of 65536 leaves at most 34464
  // for the next.
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t count = ::read(fd, buffer, wanted);
    // A signal interrupted the call before any byte moved, so it is repeated; this test has to
    // precede the general failure test.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Only ENOENT becomes none; a path that runs through a regular file gives ENOTDIR and stays an
// error. A dangling link is none when followed, but has metadata when not.
std::expected<std::optional<struct stat>, std::string> stat_if_exists(const fs::path& path, bool follow) {
  struct stat info {};
  const int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(os_error_text(errno));
}

std::expected<bool, std::string> entry_exists(const fs::path& path) {
  const auto info = stat_if_exists(path, false);
  if (!info) return std::unexpected(info.error());
  return info->has_value();
}

std::expected<std::optional<std::string>, std::string> read_file_if_exists(const fs::path& path) {
  // O_NONBLOCK: a pipe in a data file's place must not hold the caller in its open.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  // Opening a folder read-only succeeds, so the system's folder error has to be produced here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  auto bytes = read_up_to(file.get(), std::string::npos);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_regular_file_prefix(const fs::path& path, std::size_t limit,
                                                                 std::string_view not_regular, bool follow_links) {
  struct stat info {};
  if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_regular));
  // O_NONBLOCK keeps a swapped-in pipe from blocking the open; fstat then refuses it.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW)));
  // O_NOFOLLOW makes a final link fail with ELOOP, so a link put in place after the lstat is still
  // answered as not_regular.
  if (file.get() < 0) return std::unexpected(errno == ELOOP ? std::string(not_regular) : os_error_text(errno));
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_regular));
  return read_up_to(file.get(), limit + 1);
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  const auto invalid = [](std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
  };
  const auto incomplete = [](std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  };
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto first = static_cast<unsigned char>(bytes[index]);
    if (first < 0x80) {
      ++index;
      continue;
    }
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so they end
    // in the invalid branch, as does anything above F4.
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise
      // allow overlong forms, ED surrogates and F4 code points above U+10FFFF.
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return invalid(1, index);
    }
    for (std::size_t offset = 1; offset < width; ++offset) {
      if (index + offset >= bytes.size()) return incomplete(index);
      const auto byte = static_cast<unsigned char>(bytes[index + offset]);
      const bool ok = offset == 1 ? byte >= low && byte <= high : continuation(byte);
      // The offset equals the number of good bytes so far: E2 28 reports 1 byte, E2 82 28 reports
      // 2, both from the index of E2.
      if (!ok) return invalid(offset, index);
    }
    index += width;
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> read_text_if_exists(const fs::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes || !*bytes) return bytes;
  if (!is_valid_utf8(**bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return bytes;
}

std::expected<void, std::string> visit_folder_entries(
    const fs::path& folder, const std::function<std::expected<void, std::string>(std::string_view)>& visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::unexpected(os_error_text(errno));
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call, whatever the visitor left in it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(os_error_text(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto visited = visit(name); !visited) return visited;
  }
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
  std::error_code error;
  // A path that does not exist is no error for remove_all, and links inside the tree are removed,
  // not followed.
  fs::remove_all(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<Json, std::string> parse_json_document(std::string_view text) {
  return parse_bounded_json(text);
}

}  // namespace kiv
