/*
 * Resizes a picture in two passes. axis_taps works out once per axis which source samples feed
 * each output sample and with what weight. resample_lanczos3 then applies the horizontal taps to
 * each source row and the vertical taps to the resulting rows, rounding to bytes only at the end.
 */
#include "lanczos_resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kiv::tools_cli {
namespace {

constexpr double kLanczosLobes = 3.0;

double lanczos3(double x) {
  // The formula would divide zero by zero here; 1 is its limit.
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= kLanczosLobes) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return kLanczosLobes * std::sin(pi_x) * std::sin(pi_x / kLanczosLobes) / (pi_x * pi_x);
}

// The source span and normalised weights that make one output sample.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// Sample centres lie at half positions. Going from 100 to 50, ratio and scale are 2 and support is
// 6, so output 25 has its centre at 51 and takes sources 45 to 56. When enlarging, scale stays 1
// and the filter keeps its natural width.
std::vector<Taps> axis_taps(std::uint32_t source_size, std::uint32_t target_size) {
  const double ratio = static_cast<double>(source_size) / target_size;
  const double scale = std::max(ratio, 1.0);
  const double support = kLanczosLobes * scale;
  std::vector<Taps> taps(target_size);
  for (std::uint32_t out = 0; out < target_size; ++out) {
    const double center = (out + 0.5) * ratio;
    // The span is cut at the picture's edges, so border samples have fewer taps; last is
    // exclusive.
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto last = static_cast<std::int64_t>(std::min<double>(source_size, std::ceil(center + support)));
    Taps& tap = taps[out];
    tap.first = static_cast<std::size_t>(first);
    double total = 0.0;
    for (std::int64_t i = first; i < last; ++i) {
      const double weight = lanczos3((static_cast<double>(i) + 0.5 - center) / scale);
      tap.weights.push_back(static_cast<float>(weight));
      total += weight;
    }
    // Dividing by the sum makes the weights add up to about 1, so a flat colour keeps its value
    // even where the span was cut.
    if (total != 0.0) {
      for (float& weight : tap.weights) weight = static_cast<float>(weight / total);
    }
  }
  return taps;
}

std::uint8_t to_sample(float value) {
  // The filter's negative lobes can push a sum below 0 or above 255 near sharp edges, so the
  // rounded value is clamped before narrowing.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Picture resample_lanczos3(const Picture& source, std::uint32_t width, std::uint32_t height) {
  const auto channels = static_cast<std::size_t>(source.channels);
  const auto horizontal = axis_taps(source.width, width);
  const auto vertical = axis_taps(source.height, height);

  // Rows first: source height by target width, kept in floating point.
  OverwriteVector<float> rows(static_cast<std::size_t>(source.height) * width * channels);
  // Unrounded sums, overshoot included, go to the second pass.
  for (std::size_t y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.pixels.data() + y * source.width * channels;
    float* out = rows.data() + y * width * channels;
    for (std::size_t x = 0; x < width; ++x) {
      const Taps& tap = horizontal[x];
      for (std::size_t c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) sum += tap.weights[k] * in[(tap.first + k) * channels + c];
        out[x * channels + c] = sum;
      }
    }
  }

  Picture target;
  target.width = width;
  target.height = height;
  target.channels = source.channels;
  target.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  const std::size_t row_length = static_cast<std::size_t>(width) * channels;
  std::vector<float> sums(row_length);
  for (std::size_t y = 0; y < height; ++y) {
    const Taps& tap = vertical[y];
    std::fill(sums.begin(), sums.end(), 0.0f);
    // Adds whole weighted rows into sums, which reads memory in sequence instead of jumping a row
    // for each sample.
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
      const float* in = rows.data() + (tap.first + k) * row_length;
      for (std::size_t i = 0; i < row_length; ++i) sums[i] += tap.weights[k] * in[i];
    }
    std::uint8_t* out = target.pixels.data() + y * row_length;
    for (std::size_t i = 0; i < row_length; ++i) out[i] = to_sample(sums[i]);
  }
  return target;
}

}  // namespace kiv::tools_cli
