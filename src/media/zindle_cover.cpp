/*
 * Recognises image bytes by their content and caches them in a folder under a fixed stem, with the
 * extension taken from the detected format.
 */
#include "media/zindle_cover.hpp"

#include "media/raster.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

constexpr std::string_view kCoverStem = ".kiv-zindle-cover.";

std::string_view cover_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::jpeg: return "jpg";
    case ImageFormat::gif: return "gif";
    case ImageFormat::webp: return "webp";
    default: return {};
  }
}

}  // namespace

std::expected<bool, std::string> sniff_image_bytes(const std::filesystem::path& folder, std::string_view bytes) {
  // A false result means the bytes were turned down before the folder was touched, so an earlier
  // cover stays.
  if (bytes.empty() || bytes.size() > kZindleCoverMaxBytes) return false;
  const auto extension = cover_extension(sniff_image_format(bytes));
  if (extension.empty()) return false;
  // The new extension may differ from the cached one, so all four variants go first: a webp
  // written after a png would otherwise leave both.
  for (const std::string_view old : {"png", "jpg", "gif", "webp"}) {
    std::error_code ignored;
    std::filesystem::remove(folder / (std::string(kCoverStem) + std::string(old)), ignored);
  }
  const auto path = folder / (std::string(kCoverStem) + std::string(extension));
  if (auto written = write_private_file_atomically(path, bytes); !written) {
    return std::unexpected("failed to cache Zindle cover " + display_path(path) + ": " + written.error());
  }
  return true;
}

}  // namespace kiv
