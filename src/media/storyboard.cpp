/*
 * Loads a storyboard's HTML page and the pictures it uses into one JSON object, with each picture
 * as a data URL. read_storyboard_page first has the directory approved by storyboard_page_path,
 * then reads the page and each picture through read_storyboard_file, which applies the link, file
 * type and size rules. The pictures come from `src` attributes in the HTML and from the caller's
 * list. The first failed check refuses the whole page, with the same message for each cause, so no
 * partial result is returned.
 */
#include "media/storyboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/base64.hpp"
#include "base/path_components.hpp"
#include "base/regex_pattern.hpp"
#include "base/unicode.hpp"
#include "media/static_svg.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxHtmlBytes = 512'000;
// Limits the caller's list alone; kMaxPictures limits the distinct pictures from both sources.
constexpr std::size_t kMaxImagePaths = 100;
constexpr std::size_t kMaxPictures = 200;
constexpr std::uint64_t kMaxDrawingBytes = 256'000;
constexpr std::uint64_t kMaxStyleFrameBytes = 16'000'000;
// Counts the HTML and the raw picture bytes, before base64 makes them about a third longer.
constexpr std::uint64_t kMaxTotalBytes = 64'000'000;
constexpr std::uint32_t kMaxStyleFrameSide = 16384;

const RegexPattern& reference_pattern() {
  static const RegexPattern pattern(
      R"((?i)\bsrc\s*=\s*["']((?:shots/[a-z0-9_-]+\.svg|styleframes/[a-z0-9_-]+\.png))["'])", true);
  return pattern;
}
const RegexPattern& image_path_pattern() {
  static const RegexPattern pattern(R"(^(?:shots/[a-z0-9_-]+\.svg|styleframes/[a-z0-9_-]+\.png)$)", true);
  return pattern;
}

std::unexpected<std::string> refuse() { return std::unexpected(std::string(kStoryboardMessage)); }

// A search that fails counts as no match, which its caller turns into a refusal.
bool matches(const RegexPattern& pattern, std::string_view text) {
  const auto found = pattern.find_all(text);
  return found && !found->empty();
}

// Every component from the path up to the root exists and none is a link.
bool unlinked_and_present(const fs::path& path) {
  for (fs::path current = path;; current = current.parent_path()) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
    // The root has no relative part, so the walk ends there. A relative path instead runs down to
    // an empty path, where lstat fails.
    if (!current.has_relative_path()) return true;
  }
}

bool is_hex_digest(const std::string& name) {
  return name.size() == 64 && std::ranges::all_of(name, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The caller must make sure that four bytes exist from `at`. The cast stops bytes of 0x80 and
// above from being sign-extended.
std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_style_frame_header(std::string_view bytes) {
  // 33 bytes hold the 8-byte signature and the complete IHDR chunk, so the reads at 16 and 20
  // below stay in bounds.
  if (bytes.size() < 33 || !bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)) || bytes.substr(12, 4) != "IHDR") {
    return false;
  }
  const auto width = big_endian_32(bytes, 16);
  const auto height = big_endian_32(bytes, 20);
  return width >= 1 && width <= kMaxStyleFrameSide && height >= 1 && height <= kMaxStyleFrameSide;
}

bool is_static_svg(std::string_view text) {
  return is_valid_utf8(text) && is_standalone_static_svg(text, StaticSvgUse::storyboard_page);
}

}  // namespace

// Accepts two folder shapes: any `.kiv-files/storyboard`, or `.kiv-files/cache/projects/<64 hex
// digits>/storyboard` under `home`. The names are compared as text before the disk is touched,
// which is why `..` is refused first.
std::expected<fs::path, std::string> storyboard_page_path(const fs::path& home, std::string_view directory) {
  const fs::path folder(directory);
  if (!folder.is_absolute() || has_parent_component(folder)) return refuse();
  auto parts = path_components(folder);
  if (parts.size() < 3 || parts.back() != "storyboard") return refuse();
  const std::string& parent = parts[parts.size() - 2];
  if (parent != ".kiv-files") {
    fs::path grandparent;
    // Joins everything except the last two parts, the digest and `storyboard`.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) grandparent /= parts[i];
    if (!is_hex_digest(parent) || path_components(grandparent) != path_components(home / ".kiv-files/cache/projects")) {
      return refuse();
    }
  }
  const fs::path page = folder / "storyboard.html";
  if (!unlinked_and_present(page)) return refuse();
  struct stat info {};
  if (::lstat(page.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxHtmlBytes) {
    return refuse();
  }
  return page;
}

std::expected<std::string, std::string> read_storyboard_file(const fs::path& folder, std::string_view relative,
                                                             std::uint64_t limit) {
  // An absolute `relative` would replace `folder` in this join, so it has to be a relative name;
  // read_storyboard_page passes the fixed page name or references its patterns matched.
  const fs::path path = folder / fs::path(relative);
  if (!unlinked_and_present(path)) return refuse();
  // O_NOFOLLOW covers a link put in place after the check above, and O_NONBLOCK keeps a pipe from
  // stalling the open. fstat then examines the file actually opened.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return refuse();
  }
  std::string bytes;
  char buffer[65536];
  // Reads up to one byte past the limit, so a file that grew after fstat is noticed. With a limit
  // of 10, an eleventh byte leads to refusal.
  while (bytes.size() <= limit) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size()));
    const ssize_t count = ::read(file.get(), buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return refuse();
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  if (bytes.size() > limit) return refuse();
  return bytes;
}

std::expected<Json, std::string> read_storyboard_page(const fs::path& home, std::string_view directory,
                                                      const std::vector<std::string>& image_paths) {
  if (auto page = storyboard_page_path(home, directory); !page) return std::unexpected(page.error());
  const fs::path folder(directory);
  auto html = read_storyboard_file(folder, "storyboard.html", kMaxHtmlBytes);
  if (!html || !is_valid_utf8(*html)) return refuse();
  if (image_paths.size() > kMaxImagePaths) return refuse();
  for (const auto& entry : image_paths) {
    if (!matches(image_path_pattern(), entry)) return refuse();
  }
  // Group 1 is the path without its quotes. Other `src` values in the page are ignored, whereas an
  // unfit entry in the caller's list refuses the page.
  auto references = reference_pattern().find_all(*html, 1);
  if (!references) return refuse();
  references->insert(references->end(), image_paths.begin(), image_paths.end());

  Json images = Json::object();
  std::uint64_t total = html->size();
  for (const auto& reference : *references) {
    // Comes before the count check, so a repeated reference is read and counted once and cannot
    // use up the limit.
    if (images.contains(reference)) continue;
    if (images.size() >= kMaxPictures) return refuse();
    const bool drawing = reference.starts_with("shots/") && reference.ends_with(".svg");
    const bool style_frame = reference.starts_with("styleframes/") && reference.ends_with(".png");
    // The patterns ignore case but these prefix tests do not: `Shots/a.svg` matches above and is
    // skipped here.
    if (!drawing && !style_frame) continue;
    const auto bytes = read_storyboard_file(folder, reference, drawing ? kMaxDrawingBytes : kMaxStyleFrameBytes);
    if (!bytes) return std::unexpected(bytes.error());
    total += bytes->size();
    if (total > kMaxTotalBytes) return refuse();
    if (drawing ? !is_static_svg(*bytes) : !is_style_frame_header(*bytes)) return refuse();
    // The key is the reference exactly as written, so it can be matched with the `src` value in
    // the HTML.
    images[reference] = std::string("data:") + (drawing ? "image/svg+xml" : "image/png") + ";base64," +
                        base64_encode(*bytes);
  }
  return Json{{"html", std::move(*html)}, {"images", std::move(images)}};
}

}  // namespace kiv
