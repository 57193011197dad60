/*
 * Builds the view and projection matrices a camera image is drawn with, as pure functions without
 * shared state. The orbit camera turns its angles into an eye point and an up vector and leaves
 * the matrix itself to look_at; the projection is computed independently of both.
 */
#include "engine/camera_matrices.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

namespace vantorel::engine {
namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

Eigen::Matrix3f axis_rotation(float degrees, const Eigen::Vector3f& axis) {
  return Eigen::AngleAxisf(degrees * kDegToRad, axis).toRotationMatrix();
}

}  // namespace

// The eye must differ from the target and up must not be parallel to the line of sight, since the
// side axis comes from their cross product.
Mat4f look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target, const Eigen::Vector3f& up) {
  const Eigen::Vector3f f = (target - eye).normalized();
  const Eigen::Vector3f s = f.cross(up.normalized()).normalized();
  const Eigen::Vector3f u = s.cross(f);
  Mat4f m{};
  for (int i = 0; i < 3; ++i) {
    m[4 * i + 0] = s[i];
    m[4 * i + 1] = u[i];
    // The camera looks down its own negative z axis, hence the minus on f here and the plus in
    // m[14].
    m[4 * i + 2] = -f[i];
  }
  m[12] = -s.dot(eye);
  m[13] = -u.dot(eye);
  m[14] = f.dot(eye);
  m[15] = 1.0f;
  return m;
}

Mat4f view_matrix_from_yaw_pitch_roll(const Eigen::Vector3f& target, float distance, float yaw, float pitch,
                                      float roll, int up_axis) {
  const Eigen::Vector3f x = Eigen::Vector3f::UnitX(), y = Eigen::Vector3f::UnitY(), z = Eigen::Vector3f::UnitZ();
  Eigen::Matrix3f r;
  Eigen::Vector3f eye_offset, up;
  if (up_axis == 2) {
    r = axis_rotation(yaw, z) * axis_rotation(roll, y) * axis_rotation(pitch, x);
    eye_offset = r * Eigen::Vector3f(0, -distance, 0);
    // Up turns along with the eye, so looking straight down still works: with yaw and roll 0,
    // pitch -90 puts the eye at distance above the target and up along +y.
    up = r * z;
  } else if (up_axis == 1) {
    r = axis_rotation(roll, z) * axis_rotation(yaw, y) * axis_rotation(-pitch, x);
    eye_offset = r * Eigen::Vector3f(0, 0, -distance);
    up = r * y;
  } else {
    throw std::invalid_argument("view matrix: up axis index must be 1 or 2, got " + std::to_string(up_axis));
  }
  return look_at(target + eye_offset, target, up);
}

Mat4f projection_matrix_fov(float fov, float aspect, float near_plane, float far_plane) {
  const float t = 1.0f / std::tan(fov * kDegToRad / 2.0f);
  Mat4f m{};
  m[0] = t / aspect;
  m[5] = t;
  // Near maps to -1 and far to 1 after the division by w = -z. With near 1 and far 3, m[10] is -2
  // and m[14] is -3: z = -1 gives -1 / 1, z = -3 gives 3 / 3.
  m[10] = (near_plane + far_plane) / (near_plane - far_plane);
  m[11] = -1.0f;
  m[14] = 2.0f * far_plane * near_plane / (near_plane - far_plane);
  return m;
}

}  // namespace vantorel::engine
