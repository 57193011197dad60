/*
 * Turns raw depths into an RGBA picture in two passes: the first finds the lowest and highest
 * depth among the usable pixels, the second stretches the colour ramp over just that range.
 * Colours are therefore relative to one picture, and the same depth may look different in the
 * next.
 */
#include "web/depth_colours.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vantorel::web {
namespace {

static_assert(std::endian::native == std::endian::little, "depth buffers are read as little-endian floats");

// Copies the bytes because a string_view promises no alignment for floats.
std::vector<float> floats_of(std::string_view depth) {
  if (depth.size() % 4 != 0) throw std::invalid_argument("a depth buffer needs 4 bytes per pixel, got " + std::to_string(depth.size()) + " bytes");
  std::vector<float> values(depth.size() / 4);
  std::memcpy(values.data(), depth.data(), depth.size());
  return values;
}

// A short ramp from red (near) through yellow, green and cyan to blue (far).
std::array<unsigned char, 3> ramp(float t) {
  constexpr std::array<std::array<float, 3>, 5> stops{{{230, 40, 30}, {240, 220, 40}, {60, 200, 80}, {40, 190, 220}, {40, 60, 200}}};
  // With t = 0.375, x is 1.5, so i = 1 and f = 0.5: halfway from yellow to green, {150, 210, 60}.
  const float x = std::clamp(t, 0.0f, 1.0f) * (stops.size() - 1);
  // At t = 1 x is 4; the cap holds i at 3 so that i + 1 stays inside the table, and f = 1 gives
  // the last stop.
  const std::size_t i = std::min(static_cast<std::size_t>(x), stops.size() - 2);
  const float f = x - static_cast<float>(i);
  std::array<unsigned char, 3> c{};
  for (std::size_t k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(stops[i][k] + f * (stops[i + 1][k] - stops[i][k]));
  return c;
}

}  // namespace

std::string depth_colour_map(std::string_view depth, float far_limit) {
  const std::vector<float> values = floats_of(depth);
  const auto seen = [&](float v) { return std::isfinite(v) && v < far_limit; };
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (float v : values) {
    if (seen(v)) low = std::min(low, v), high = std::max(high, v);
  }
  // When the usable pixels share one depth, or there are none, a span of 1 avoids dividing by
  // zero.
  const float span = high > low ? high - low : 1.0f;
  std::string rgba(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Alpha is set before the skip below, so unseen pixels come out opaque black, not transparent.
    rgba[i * 4 + 3] = static_cast<char>(255);
    if (!seen(values[i])) continue;
    const auto c = ramp((values[i] - low) / span);
    for (std::size_t k = 0; k < 3; ++k) rgba[i * 4 + k] = static_cast<char>(c[k]);
  }
  return rgba;
}

}  // namespace vantorel::web
