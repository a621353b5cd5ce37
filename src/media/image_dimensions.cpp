/*
 * Finds the pixel size of an image from its header, without decoding the picture. PSD is chosen by
 * extension alone; other files are told apart by their first bytes, then by extension, and go to
 * the reader for that format. The PNG, JPEG and WebP readers share one open stream, which must be
 * rewound before they start, while the PSD and GIF readers open the path themselves. All of them
 * pass their result through non_zero, so a size with an empty side is never returned.
 */
#include <cstdio>
// jpeglib needs FILE declared first.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/path_components.hpp"
#include "media/media_dimensions.hpp"

namespace kiv {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::uint32_t big_endian_32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Takes 64-bit values so that the range is checked before they are narrowed to 32 bits.
std::optional<PixelSize> non_zero(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<PixelSize> psd_dimensions(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[26];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  // Bytes 4 and 5 hold the big-endian version, which is 1 for PSD; the large-document variant uses
  // 2 and is refused.
  if (std::string_view(reinterpret_cast<const char*>(header), 4) != "8BPS" || header[4] != 0 || header[5] != 1) {
    return std::nullopt;
  }
  // The header stores the height at offset 14, ahead of the width at 18.
  return non_zero(big_endian_32(header + 18), big_endian_32(header + 14));
}

std::optional<PixelSize> png_dimensions(std::FILE* file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::optional<PixelSize> size;
  // On a fatal error libpng jumps back to this point with a non-zero value, which skips the block
  // and goes on to the cleanup with size still empty.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    size = non_zero(png_get_image_width(png, info), png_get_image_height(png, info));
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return size;
}

// The manager has to stay the first member: the error handler receives only a pointer to it and
// casts that to the whole struct.
struct JpegErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

std::optional<PixelSize> jpeg_dimensions(std::FILE* file) {
  jpeg_decompress_struct jpeg{};
  JpegErrorJump error{};
  jpeg.err = jpeg_std_error(&error.manager);
  // The default handler of libjpeg ends the process. A replacement must not return to the library,
  // so it jumps back to the setjmp below.
  error.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(common->err)->jump, 1);
  };
  std::optional<PixelSize> size;
  if (setjmp(error.jump) == 0) {
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, file);
    if (jpeg_read_header(&jpeg, TRUE) == JPEG_HEADER_OK) size = non_zero(jpeg.image_width, jpeg.image_height);
  }
  // Reached after success and after a jump alike, so the decoder's memory is released either way.
  jpeg_destroy_decompress(&jpeg);
  return size;
}

std::optional<PixelSize> gif_dimensions(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return std::nullopt;
  // This is the size of the GIF's logical screen, not of a single frame. A negative value is
  // raised to 0, which non_zero refuses.
  auto size = non_zero(static_cast<std::uint64_t>(std::max(0, gif->SWidth)),
                       static_cast<std::uint64_t>(std::max(0, gif->SHeight)));
  DGifCloseFile(gif, &error);
  return size;
}

std::optional<PixelSize> webp_dimensions(std::FILE* file) {
  // The size lies in the first chunk header; 64 bytes hold every form of it.
  unsigned char head[64];
  const std::size_t count = std::fread(head, 1, sizeof head, file);
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(head, count, &width, &height)) return std::nullopt;
  return non_zero(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
}

enum class HeaderFormat { png, jpeg, gif, webp, unknown };

HeaderFormat format_of(std::string_view head, const std::string& extension) {
  if (head.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return HeaderFormat::png;
  if (head.starts_with("\xFF\xD8\xFF")) return HeaderFormat::jpeg;
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return HeaderFormat::gif;
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return HeaderFormat::webp;
  // The extension counts only when no signature matched, so a JPEG named photo.png is still read
  // as a JPEG.
  if (extension == "png") return HeaderFormat::png;
  if (extension == "jpg" || extension == "jpeg") return HeaderFormat::jpeg;
  if (extension == "gif") return HeaderFormat::gif;
  if (extension == "webp") return HeaderFormat::webp;
  return HeaderFormat::unknown;
}

}  // namespace

std::optional<PixelSize> read_image_dimensions(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "psd") return psd_dimensions(path);
  File file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  char head[16] = {};
  const std::size_t count = std::fread(head, 1, sizeof head, file.get());
  // The format readers expect the stream at its first byte, and reading the signature has moved it
  // on.
  std::rewind(file.get());
  switch (format_of(std::string_view(head, count), extension)) {
    case HeaderFormat::png:
      return png_dimensions(file.get());
    case HeaderFormat::jpeg:
      return jpeg_dimensions(file.get());
    case HeaderFormat::gif:
      return gif_dimensions(path);
    case HeaderFormat::webp:
      return webp_dimensions(file.get());
    case HeaderFormat::unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace kiv
