#pragma once
// View and projection matrices for camera images: 16 floats, column-major (OpenGL order),
// element (row r, column c) at index 4*c + r. Angles in degrees. Computed in single precision.
#include <array>

#include <Eigen/Core>

namespace vantorel::engine {

using Mat4f = std::array<float, 16>;

// The standard OpenGL look-at: camera at eye, looking at target, with up as the rough up direction.
Mat4f look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target, const Eigen::Vector3f& up);

// Orbit view around target. up_axis 2 (Z up): R = Rz(yaw) Ry(roll) Rx(pitch), eye = target + R (0, -d, 0),
// up = R (0, 0, 1). up_axis 1 (Y up): R = Rz(roll) Ry(yaw) Rx(-pitch), eye = target + R (0, 0, -d),
// up = R (0, 1, 0). Any other up_axis throws std::invalid_argument.
Mat4f view_matrix_from_yaw_pitch_roll(const Eigen::Vector3f& target, float distance, float yaw, float pitch,
                                      float roll, int up_axis);

// Perspective projection with vertical field of view fov (gluPerspective).
Mat4f projection_matrix_fov(float fov, float aspect, float near_plane, float far_plane);

inline Eigen::Matrix4f to_eigen(const Mat4f& m) { return Eigen::Map<const Eigen::Matrix4f>(m.data()); }

}  // namespace vantorel::engine
