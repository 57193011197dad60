#pragma once
// Rotations and rigid transforms, in the one convention used everywhere:
// Euler angles (rx, ry, rz) are extrinsic rotations about the fixed X, then Y, then Z axes,
// R = Rz(rz) * Ry(ry) * Rx(rx); quaternions travel as (x, y, z, w); a product A * B applies B first.
#include <array>

#include <Eigen/Geometry>

namespace vantorel::geometry {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;
using Quat = Eigen::Quaterniond;
using Transform4 = Eigen::Matrix4d;  // homogeneous: rotation upper left, translation last column
using QuatXYZW = std::array<double, 4>;

Quat quat_from_euler(const Vec3& euler);
// Not required to be normalised; gimbal-lock branches leave rz unwrapped in (-2pi, 2pi].
Vec3 euler_from_quat(const Quat& q);
Mat3 matrix_from_euler(const Vec3& euler);
Vec3 euler_from_matrix(const Mat3& r);

QuatXYZW to_xyzw(const Quat& q);
Quat from_xyzw(const QuatXYZW& q);

Transform4 make_transform(const Vec3& pos, const Mat3& rot);
Transform4 make_transform(const Vec3& pos, const Quat& rot);
Vec3 translation_of(const Transform4& t);
Mat3 rotation_of(const Transform4& t);
// Inverse of a rigid transform (rotation transposed), exact for orthonormal rotations.
Transform4 inverse_rigid(const Transform4& t);

}  // namespace vantorel::geometry
