/*
 * Resizes rasters with either a box or a triangle filter. The two differ only in the tap lists
 * they build for each axis; scale_with_taps then applies the column taps to the source and the row
 * taps to the result. Each channel is filtered on its own, alpha included, with no
 * premultiplication. Channel count and bit depth carry over from the source to the target.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/raster.hpp"

namespace kiv {
namespace {

// The source contributions of each target position along one axis.
struct Tap {
  std::uint32_t index;
  double weight;
};

// Shrinking: each target cell averages the source cells it covers, partial cells weighted
// by their covered part. Enlarging: linear interpolation between the two nearest source
// centres, clamped at the edges.
std::vector<std::vector<Tap>> scale_axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<std::vector<Tap>> taps(target);
  // Source cells per target cell. From 3 to 2 the ratio is 1.5: target 0 takes source 0 with
  // weight 1 / 1.5 and source 1 with 0.5 / 1.5.
  const double ratio = static_cast<double>(source) / target;
  for (std::uint32_t t = 0; t < target; ++t) {
    // Equal sizes come here too: the ratio is 1 and each target gets its own source pixel with
    // weight 1.
    if (target <= source) {
      const double begin = t * ratio;
      const double end = begin + ratio;
      for (auto s = static_cast<std::uint32_t>(begin); s < source && s < end; ++s) {
        const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
        // Drops the slivers that floating-point rounding can leave at a cell border.
        if (covered > 1e-12) taps[t].push_back({s, covered / ratio});
      }
    } else {
      // The final 0.5 turns a position into an index, so whole numbers are pixel centres. From 2
      // to 4, target 1 lands at 0.25 and mixes 0.75 of source 0 with 0.25 of source 1; target 0
      // lands at -0.25 and is clamped to source 0.
      const double centre = (t + 0.5) * ratio - 0.5;
      const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
      const auto left = static_cast<std::uint32_t>(std::floor(clamped));
      const double fraction = clamped - left;
      taps[t].push_back({left, 1.0 - fraction});
      // On the last source pixel the fraction is 0 and there is no right neighbour to read.
      if (fraction > 0 && left + 1 < source) taps[t].push_back({left + 1, fraction});
    }
  }
  return taps;
}

// Triangle (linear) filter: each target centre weighs the source centres within one
// filter width (the source-to-target ratio when shrinking, one pixel when enlarging),
// linearly less with distance; weights are normalised.
std::vector<std::vector<Tap>> triangle_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<std::vector<Tap>> taps(target);
  const double ratio = static_cast<double>(source) / target;
  const double width = std::max(1.0, ratio);
  for (std::uint32_t t = 0; t < target; ++t) {
    // Here pixel s has its centre at s + 0.5, unlike the interpolation above. From 4 to 2, target
    // 0 has centre 1 and width 2, so sources 0, 1 and 2 weigh 0.75, 0.75 and 0.25, or 3/7, 3/7 and
    // 1/7 once normalised.
    const double centre = (t + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(centre - width));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + width));
    double total = 0;
    for (std::int64_t s = std::max<std::int64_t>(first, 0); s <= last && s < source; ++s) {
      const double weight = 1.0 - std::abs((s + 0.5 - centre) / width);
      // The floor and ceil bounds reach a little too far; pixels at or beyond the filter width
      // drop out here.
      if (weight <= 0) continue;
      taps[t].push_back({static_cast<std::uint32_t>(s), weight});
      total += weight;
    }
    if (taps[t].empty()) {
      taps[t].push_back({std::min(static_cast<std::uint32_t>(centre), source - 1), 1.0});
      total = 1.0;
    }
    for (auto& tap : taps[t]) tap.weight /= total;
  }
  return taps;
}

// `index` counts samples. 16-bit samples are stored high byte first, and store_sample must write
// the same order.
double sample_at(const Raster& raster, std::size_t index) {
  if (raster.bit_depth == 16) return (raster.samples[index * 2] << 8) | raster.samples[index * 2 + 1];
  return raster.samples[index];
}

void store_sample(Raster& raster, std::size_t index, double value) {
  const double max = raster.bit_depth == 16 ? 65535.0 : 255.0;
  // Clamped before the conversion, since a negative double has no defined unsigned value.
  const auto rounded = static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, max));
  if (raster.bit_depth == 16) {
    raster.samples[index * 2] = static_cast<std::uint8_t>(rounded >> 8);
    raster.samples[index * 2 + 1] = static_cast<std::uint8_t>(rounded & 0xFF);
  } else {
    raster.samples[index] = static_cast<std::uint8_t>(rounded);
  }
}

// `columns` needs one tap list per target column and `rows` one per target row, with indices
// inside the source.
Raster scale_with_taps(const Raster& source, std::uint32_t width, std::uint32_t height,
                       const std::vector<std::vector<Tap>>& columns, const std::vector<std::vector<Tap>>& rows) {
  const std::size_t channels = source.channels;
  // Horizontal pass into doubles, then the vertical pass into the target.
  std::vector<double> across(std::size_t{width} * source.height * channels);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& tap : columns[x]) sum += tap.weight * sample_at(source, (std::size_t{y} * source.width + tap.index) * channels + c);
        across[(std::size_t{y} * width + x) * channels + c] = sum;
      }
    }
  }
  Raster target{width, height, source.channels, source.bit_depth, {}};
  target.samples.resize(std::size_t{width} * height * target.bytes_per_pixel());
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& tap : rows[y]) sum += tap.weight * across[(std::size_t{tap.index} * width + x) * channels + c];
        // Rounding happens only here, after both passes, so the horizontal pass adds no rounding
        // step of its own.
        store_sample(target, (std::size_t{y} * width + x) * channels + c, sum);
      }
    }
  }
  return target;
}

}  // namespace

Raster box_scale(const Raster& source, std::uint32_t width, std::uint32_t height) {
  return scale_with_taps(source, width, height, scale_axis_taps(source.width, width), scale_axis_taps(source.height, height));
}

// When shrinking, the filter reaches one full ratio to each side of the centre, so neighbouring
// targets share source pixels and the result is softer than box_scale's.
Raster triangle_scale(const Raster& source, std::uint32_t width, std::uint32_t height) {
  return scale_with_taps(source, width, height, triangle_taps(source.width, width),
                         triangle_taps(source.height, height));
}

}  // namespace kiv
