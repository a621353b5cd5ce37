/*
 * Sorts files by extension into delivery kinds and decides which ones must not go to the system's
 * default application. The sorting and the extension list look only at the path;
 * refuses_default_opening also reads the file's mode.
 */
#include "media/delivery_kind.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/path_components.hpp"

namespace kiv {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& extension) {
  return std::ranges::find(list, extension) != list.end();
}

}  // namespace

std::string delivery_asset_kind(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 6> kImage = {"png", "jpg", "jpeg", "gif", "webp", "psd"};
  static constexpr std::array<std::string_view, 2> kVideo = {"mp4", "mov"};
  static constexpr std::array<std::string_view, 5> kAudio = {"wav", "mp3", "aif", "aiff", "m4a"};
  static constexpr std::array<std::string_view, 2> kProject = {"aep", "aepx"};
  static constexpr std::array<std::string_view, 2> kScript = {"jsx", "jsxbin"};
  // Matching is on the whole extension, without its dot, and a path that fits no list ends as
  // "other".
  const std::string extension = lower_extension(path);
  if (listed(kImage, extension)) return "image";
  if (listed(kVideo, extension)) return "video";
  if (listed(kAudio, extension)) return "audio";
  if (listed(kProject, extension)) return "project";
  if (listed(kScript, extension)) return "script";
  if (extension == "txt") return "expression";
  return "other";
}

bool is_executable_extension(const std::filesystem::path& path) {
  // Separate from the kinds above, and the two overlap: a "jsx" file is of kind "script" and
  // counts as executable too.
  static constexpr std::array<std::string_view, 22> kExecutable = {
      "sh",  "app",  "zsh",  "pkg",  "dmg",    "jar",     "exe",     "bat",      "cmd",      "ps1",   "vbs",
      "msi", "jsx",  "bash", "tool", "scpt",   "mpkg",    "jsxbin",  "command",  "workflow", "terminal",
      "applescript"};
  return listed(kExecutable, lower_extension(path));
}

bool refuses_default_opening(const std::filesystem::path& path) {
  if (is_executable_extension(path) || lower_extension(path) == "desktop") return true;
  struct stat info {};
  // stat follows links, so the mode of a link's target decides. One execute bit is enough: 0644
  // passes, 0744 is refused, and so is an ordinary folder with 0755. If the metadata can't be
  // read, the extension alone has decided.
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace kiv
