#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

// What the markers of a JPEG file say about how it was coded.
struct JpegFacts {
  bool baseline = false;         // a SOF0 frame
  int precision = 0;
  int width = 0;
  int height = 0;
  std::vector<int> sampling;     // per component, 0x11 for 1x1
  int jfif_major = 0;
  int jfif_minor = 0;
  int density_unit = -1;
  int x_density = 0;
  int y_density = 0;
  int thumbnail_pixels = -1;
  bool has_exif_or_icc = false;
  std::vector<std::array<int, 64>> quant_tables;  // in file order, zig-zag order
};

std::optional<JpegFacts> read_jpeg_facts(const std::string& bytes);

// Table K.1 (luminance) and K.2 (chrominance) scaled for a quality.
std::array<int, 64> scaled_example_table(bool chrominance, int quality);

std::string decode_base64(const std::string& text);
std::string encode_base64(const std::string& bytes);

}  // namespace kiv::testing
