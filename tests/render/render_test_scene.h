/*
 * Builds the renderer's input by hand and reads its output back: shapes go into an instance,
 * Camera makes the Frame, and the pixel helpers sort the resulting colours into red, green, blue
 * or background.
 */
#pragma once
// Helpers for render tests: shapes, instances and cameras built by hand.
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "engine/camera_matrices.h"
#include "engine/render/renderer.h"
#include "engine/visual_shape.h"

namespace vantorel::render::testing {

inline engine::VisualShape coloured(engine::VisualGeometry g, std::array<float, 4> rgba) {
  engine::VisualShape s;
  s.geometry = g;
  s.rgba = rgba;
  s.has_material = true;
  return s;
}

inline engine::VisualInstance instance_of(const std::vector<engine::VisualShape>& shapes,
                                          const Eigen::Isometry3d& X_WL = Eigen::Isometry3d::Identity()) {
  engine::VisualInstance i;
  i.body_id = 0;
  i.X_WL = X_WL;
  // Only the address is stored, so the caller's vector must outlive the instance; do not pass a
  // temporary.
  i.shapes = &shapes;
  return i;
}

struct Camera {
  Eigen::Vector3f target{0, 0, 0};
  float distance = 2, yaw = 0, pitch = 0;
  float fov = 60, near_plane = 0.01f, far_plane = 100;

  Frame frame(int width, int height) const {
    Frame f;
    f.width = width;
    f.height = height;
    f.view = engine::view_matrix_from_yaw_pitch_roll(target, distance, yaw, pitch, 0, 2);
    // The aspect follows the image size, so shapes are not stretched whatever size a test picks.
    f.projection = engine::projection_matrix_fov(fov, float(width) / float(height), near_plane, far_plane);
    return f;
  }
  // Turns a stored depth from 0 to 1 back into distance along the view axis: 0 gives near_plane
  // and 1 gives far_plane. The scale is far from linear: with the default planes, 0.995 is only
  // about 1.96 away.
  double linear_depth(float d) const {
    return double(far_plane) * near_plane / (far_plane - (far_plane - near_plane) * double(d));
  }
};

struct Pixel {
  int r, g, b, a;
};
// Rows are stored one after another, four bytes per pixel. x and y must lie inside the image, as
// nothing checks them.
inline Pixel pixel(const RenderedImage& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[4 * (std::size_t(y) * std::size_t(image.width) + std::size_t(x))];
  return {p[0], p[1], p[2], p[3]};
}
inline float depth_at(const RenderedImage& image, int x, int y) {
  return image.depth[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
}
// Red clearly dominant, green dominant, ...
inline bool is_red(Pixel p) { return p.r > 80 && p.g < 20 && p.b < 20; }
inline bool is_green(Pixel p) { return p.g > 80 && p.r < 20 && p.b < 20; }
inline bool is_blue(Pixel p) { return p.b > 80 && p.r < 20 && p.g < 20; }
inline bool is_background(Pixel p) {
  // 0.7 * 255 is 178.5, halfway between two bytes, so rounding may go either way; hence the
  // tolerance of 1. Green is compared with r because the two channels are equal.
  const int r = int(std::lround(0.7f * 255)), b = int(std::lround(0.8f * 255));
  return std::abs(p.r - r) <= 1 && std::abs(p.g - r) <= 1 && std::abs(p.b - b) <= 1 && p.a == 255;
}

}  // namespace vantorel::render::testing

#include <ostream>
namespace vantorel::render::testing {
// Lives in Pixel's namespace so that argument-dependent lookup finds it when GoogleTest prints a
// failed pixel check.
inline std::ostream& operator<<(std::ostream& os, Pixel p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}
}  // namespace vantorel::render::testing
