#pragma once
// Dense debug point sets drawn on the CPU into a read-back image, z-tested against its depth.
// Software rasterisers spend far more on GL points than this takes.
#include <cstdint>
#include <map>

#include <Eigen/Geometry>

#include "engine/debug_items.h"

namespace vantorel::render {

// rgba and depth hold width * height pixels with row 0 at the top; depth is window depth in [0, 1]
// as GL writes it. A point covers the pixels whose centres lie in the point_size square about its
// projection, like a GL point; points behind the eye, beyond the near or far plane, or not finite
// are skipped. Written points set depth and opaque colour.
void splat_points(const std::map<int, engine::DebugPointSet>& sets, const Eigen::Matrix4f& view_projection,
                  int width, int height, std::uint8_t* rgba, float* depth);

}  // namespace vantorel::render
