/*
 * Finds a video's pixel size by walking the nested boxes of an MP4-style file, without decoding
 * any picture. The path leads through moov and trak to tkhd, and every level shares one stream and
 * one budget of box headers, which bounds the work on a file of many tiny boxes.
 */
#include <cstring>
#include <fstream>

#include "media/media_dimensions.hpp"

namespace kiv {
namespace {

std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Walks the boxes of [begin, end) at a depth; the first video track header with a
// non-zero size ends the whole walk.
class BoxWalk {
 public:
  BoxWalk(std::ifstream& in) : in_(in) {}

  std::optional<PixelSize> walk(std::uint64_t begin, std::uint64_t end, int depth) {
    std::uint64_t position = begin;
    // size is checked against the space left before position moves, so position never passes end
    // and this subtraction cannot wrap.
    while (end - position >= 8 && budget_ > 0) {
      --budget_;
      unsigned char header[16];
      if (!read_at(position, header, 8)) return std::nullopt;
      std::uint64_t size = big_endian(header, 4);
      const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
      std::uint64_t header_size = 8;
      // A size of 1 means the real size is the 64-bit number after the type; 0 means the box runs
      // to the end of its range.
      if (size == 1) {
        if (end - position < 16 || !read_at(position + 8, header + 8, 8)) return std::nullopt;
        size = big_endian(header + 8, 8);
        header_size = 16;
      } else if (size == 0) {
        size = end - position;
      }
      // A box smaller than its own header would wrap contents_size, and a size beyond the range
      // would carry the walk outside its parent.
      if (size > end - position || size < header_size) return std::nullopt;
      const std::uint64_t contents = position + header_size;
      const std::uint64_t contents_size = size - header_size;
      if ((type == "moov" || type == "trak") && depth <= 1) {
        // A nested walk that finds nothing, even through a malformed box, only ends that level;
        // the next sibling is still tried.
        if (auto found = walk(contents, position + size, depth + 1)) return found;
      } else if (type == "tkhd" && depth == 2 && contents_size >= 84) {
        auto found = track_size(contents, contents_size);
        if (!found) return std::nullopt;
        if (found->width != 0 && found->height != 0) return found;
      }
      position += size;
    }
    return std::nullopt;
  }

 private:
  bool read_at(std::uint64_t position, unsigned char* bytes, std::size_t count) {
    // A read that hit the end leaves failure bits set, and later seeks would fail until they are
    // cleared.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(position));
    return static_cast<bool>(in_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)));
  }

  // The track's size (zero for a track without one), or none for a header it cannot read.
  std::optional<PixelSize> track_size(std::uint64_t contents, std::uint64_t contents_size) {
    unsigned char fields[96];
    if (!read_at(contents, fields, 84)) return std::nullopt;
    std::size_t shift = 0;
    if (fields[0] == 1) {
      if (contents_size < 96 || !read_at(contents + 84, fields + 84, 12)) return std::nullopt;
      // Version 1 headers store wider times and duration, which moves the later fields 12 bytes
      // on.
      shift = 12;
    } else if (fields[0] != 0) {
      return std::nullopt;
    }
    // Sizes are 16.16 fixed point: 0x07800000 shifted right by 16 gives 1920.
    const auto width = static_cast<std::uint32_t>(big_endian(fields + shift + 76, 4) >> 16);
    const auto height = static_cast<std::uint32_t>(big_endian(fields + shift + 80, 4) >> 16);
    if (width == 0 || height == 0) return PixelSize{};
    // Two zero diagonal terms in the matrix mean a quarter turn, so a stored 1920x1080 is reported
    // as 1080x1920.
    const bool turned = big_endian(fields + shift + 40, 4) == 0 && big_endian(fields + shift + 56, 4) == 0;
    return turned ? PixelSize{height, width} : PixelSize{width, height};
  }

  std::ifstream& in_;
  unsigned budget_ = kVideoBoxHeaderBudget;
};

}  // namespace

std::optional<PixelSize> read_video_dimensions(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto length = in.tellg();
  if (length < 0) return std::nullopt;
  return BoxWalk(in).walk(0, static_cast<std::uint64_t>(length), 0);
}

}  // namespace kiv
