/*
 * Draws point sets straight into a colour and depth image in memory. Each point is projected,
 * clipped by depth, turned into a range of pixels and written where it is nearer than the stored
 * depth. Written depth counts for later points too, so on equal depth the first one stays.
 */
#include "engine/render/point_splat.h"

#include <algorithm>
#include <cmath>

namespace vantorel::render {
namespace {

// Rounds to nearest; NaN becomes 0.
std::uint8_t to_byte(float c) { return std::uint8_t(c > 0 ? (c < 1 ? c * 255.0f + 0.5f : 255.0f) : 0.0f); }

// Range of pixel indices whose centres i + 0.5 lie in [centre - half, centre + half).
void covered(float centre, float half, int limit, int& first, int& last) {
  // With centre 5 and half 1.5 the range is 3 to 5, whose centres 3.5 to 5.5 lie in [3.5, 6.5).
  // Off the image, first ends up above last and the caller's loop does not run.
  first = std::max(0, int(std::ceil(centre - half - 0.5f)));
  last = std::min(limit - 1, int(std::ceil(centre + half - 0.5f)) - 1);
}

}  // namespace

void splat_points(const std::map<int, engine::DebugPointSet>& sets, const Eigen::Matrix4f& view_projection,
                  int width, int height, std::uint8_t* rgba, float* depth) {
  const float w_half = 0.5f * float(width), h_half = 0.5f * float(height);
  for (const auto& [id, set] : sets) {
    const float half = 0.5f * std::max(1.0f, set.point_size);
    const bool single = half == 0.5f;
    for (std::size_t k = 0; k < set.positions.size(); ++k) {
      const Eigen::Vector4f clip = view_projection * set.positions[k].homogeneous();
      if (!(clip.w() > 0)) continue;  // also drops NaN
      const float inv_w = 1.0f / clip.w();
      const float z = clip.z() * inv_w;
      if (!(z >= -1.0f && z <= 1.0f)) continue;
      // y is turned over because row 0 is at the top, so the matrix must be the ordinary,
      // unflipped one.
      const float x = (clip.x() * inv_w + 1.0f) * w_half, y = (1.0f - clip.y() * inv_w) * h_half;
      const float d = 0.5f * z + 0.5f;
      // colours is read at the position's index, so it needs an entry for each point drawn.
      const auto& c = set.colours[k];
      const std::uint8_t r = to_byte(c[0]), g = to_byte(c[1]), b = to_byte(c[2]);
      int x0, x1, y0, y1;
      if (single) {
        // Tested before the conversion, so that NaN is dropped and int() rounds down: x = 7.3
        // lands in pixel 7.
        if (!(x >= 0 && x < float(width) && y >= 0 && y < float(height))) continue;
        x0 = x1 = int(x);
        y0 = y1 = int(y);
      } else {
        covered(x, half, width, x0, x1);
        covered(y, half, height, y0, y1);
      }
      for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
          const std::size_t i = std::size_t(py) * std::size_t(width) + std::size_t(px);
          if (!(d < depth[i])) continue;
          depth[i] = d;
          std::uint8_t* p = rgba + 4 * i;
          p[0] = r;
          p[1] = g;
          p[2] = b;
          p[3] = 255;
        }
    }
  }
}

}  // namespace vantorel::render
