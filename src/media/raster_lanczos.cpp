/*
 * Resizes an 8-bit RGBA picture with a three-lobe Lanczos filter, one axis at a time. The weights
 * are worked out once per target column and row; the horizontal pass fills a buffer of doubles,
 * which the vertical pass combines into the result. Colours are weighted by alpha on the way in
 * and divided by it on the way out, so transparent pixels do not tint their neighbours. The source
 * must already have four 8-bit channels.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/raster.hpp"

namespace kiv {
namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  // The limit at zero, where the formula would divide 0 by 0.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// The source pixels one target pixel reads along an axis and their normalised weights.
struct Taps {
  // weights[i] belongs to source pixel first + i.
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Pixel centres map through the scale factor; when shrinking, the filter is stretched by
// the inverse factor so it averages over every source pixel the target covers.
std::vector<Taps> axis_taps(std::uint32_t source, std::uint32_t target) {
  const double scale = static_cast<double>(target) / source;
  const double stretch = std::max(1.0, 1.0 / scale);
  // Halving 8 pixels to 4 gives stretch 2 and support 6. Target 0 has its centre at 1, so it reads
  // source pixels 0 to 6.
  const double support = kLobes * stretch;
  std::vector<Taps> taps(target);
  for (std::uint32_t t = 0; t < target; ++t) {
    const double centre = (t + 0.5) / scale;
    // Adding 0.5 before the floor picks the pixels whose centres, at s + 0.5, lie within the
    // support; `end` is exclusive.
    const auto begin = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto end = static_cast<std::int64_t>(std::min<double>(source, std::floor(centre + support + 0.5)));
    Taps& own = taps[t];
    own.first = static_cast<std::uint32_t>(begin);
    double total = 0;
    for (std::int64_t s = begin; s < end; ++s) {
      const double weight = lanczos3((static_cast<double>(s) + 0.5 - centre) / stretch);
      own.weights.push_back(weight);
      total += weight;
    }
    if (own.weights.empty()) {
      own.first = static_cast<std::uint32_t>(std::clamp<double>(std::floor(centre), 0, source - 1));
      own.weights.push_back(1.0);
    } else if (total != 0.0) {
      // Weights cut off at the edges would not sum to one; dividing by the total keeps flat areas
      // at their own value.
      for (double& weight : own.weights) weight /= total;
    }
  }
  return taps;
}

}  // namespace

Raster lanczos3_scale(const Raster& source, std::uint32_t width, std::uint32_t height) {
  const auto columns = axis_taps(source.width, width);
  const auto rows = axis_taps(source.height, height);
  // Premultiplied floating-point pixels, horizontal pass first.
  std::vector<double> across(std::size_t{width} * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.samples.data() + std::size_t{y} * source.width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      const Taps& taps = columns[x];
      for (std::size_t i = 0; i < taps.weights.size(); ++i) {
        const std::uint8_t* pixel = row + std::size_t{taps.first + i} * 4;
        const double alpha = pixel[3] / 255.0;
        const double weight = taps.weights[i];
        for (int c = 0; c < 3; ++c) sum[c] += weight * pixel[c] * alpha;
        sum[3] += weight * pixel[3];
      }
      std::copy(sum, sum + 4, across.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 4));
    }
  }
  Raster target{width, height, 4, 8, {}};
  target.samples.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& taps = rows[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < taps.weights.size(); ++i) {
        const double* pixel = across.data() + (std::size_t{taps.first + i} * width + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += taps.weights[i] * pixel[c];
      }
      std::uint8_t* out = target.samples.data() + (std::size_t{y} * width + x) * 4;
      // The filter's negative lobes can push a sum outside 0 to 255, so alpha is clamped before it
      // divides.
      const double alpha = std::clamp(sum[3], 0.0, 255.0);
      out[3] = static_cast<std::uint8_t>(std::lround(alpha));
      for (int c = 0; c < 3; ++c) {
        // Undoes the premultiplication. A red of 200 at alpha 255, mixed equally with a
        // transparent pixel, gives sums of 100 and 127.5, and 100 * 255 / 127.5 is 200 again.
        const double colour = alpha > 0 ? sum[c] * 255.0 / alpha : 0.0;
        out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(colour, 0.0, 255.0)));
      }
    }
  }
  return target;
}

}  // namespace kiv
