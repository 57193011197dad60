#pragma once
// Synthetic depth frames: a ground plane at z = 0 and the flat square tops of blocks, seen by a
// pinhole camera, with depths along the optical axis as the camera peers serve them.
#include <cmath>
#include <vector>

#include "detect/depth_picks.h"

namespace vantorel::detect::test {

using geometry::Vec3;

struct Top {
  Vec3 centre;  // of the top face
  double side;  // a square footprint
  double yaw;
};

inline CameraModel camera_at(const Vec3& position, const Vec3& euler, std::uint32_t width = 320, std::uint32_t height = 240) {
  const double f = (height / 2.0) / std::tan(0.3560471674068432 / 2);
  CameraModel camera;
  camera.K << f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1;
  camera.X_WC = geometry::make_transform(position, geometry::matrix_from_euler(euler));
  return camera;
}

// Each pixel's ray, as the camera back-projects it, meets the ground z = 0 or a top.
inline DepthFrame render(const CameraModel& camera, const std::vector<Top>& tops, std::uint32_t width = 320,
                  std::uint32_t height = 240) {
  DepthFrame frame{width, height, std::vector<float>(std::size_t{width} * height)};
  const geometry::Mat3 R = camera.X_WC.topLeftCorner<3, 3>();
  const Vec3 o = camera.X_WC.topRightCorner<3, 1>();
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      const Vec3 d = R * back_project(camera.K, r, c, 1.0);
      double t = -o.z() / d.z();
      for (const Top& top : tops) {
        const double t_top = (top.centre.z() - o.z()) / d.z();
        const Vec3 off = o + t_top * d - top.centre;
        const double u = std::cos(top.yaw) * off.x() + std::sin(top.yaw) * off.y();
        const double v = -std::sin(top.yaw) * off.x() + std::cos(top.yaw) * off.y();
        if (std::abs(u) <= top.side / 2 && std::abs(v) <= top.side / 2) t = std::min(t, t_top);
      }
      frame.depth[std::size_t{r} * width + c] = static_cast<float>(t);
    }
  }
  return frame;
}

}  // namespace vantorel::detect::test
