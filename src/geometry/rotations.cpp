/*
 * Converts between Euler angles, quaternions and matrices, and builds, splits and inverts rigid 4
 * x 4 transforms. The way from a matrix to Euler angles goes through a quaternion, so it shares
 * the gimbal-lock handling of euler_from_quat.
 */
#include "geometry/rotations.h"

#include <cmath>
#include <numbers>

namespace vantorel::geometry {

Quat quat_from_euler(const Vec3& euler) {
  const double hr = euler.x() / 2, hp = euler.y() / 2, hy = euler.z() / 2;
  const double sr = std::sin(hr), cr = std::cos(hr);
  const double sp = std::sin(hp), cp = std::cos(hp);
  const double sy = std::sin(hy), cy = std::cos(hy);
  Quat q(cr * cp * cy + sr * sp * sy,   // w
         sr * cp * cy - cr * sp * sy,   // x
         cr * sp * cy + sr * cp * sy,   // y
         cr * cp * sy - sr * sp * cy);  // z
  q.normalize();
  return q;
}

Vec3 euler_from_quat(const Quat& q) {
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  const double s = 2 * (w * y - x * z);
  // For a unit quaternion s is the sine of ry. Near -1 or 1 only a combination of rx and rz is
  // determined, so rx is set to 0 and rz carries the whole turn.
  if (s <= -0.99999) return {0, -std::numbers::pi / 2, 2 * std::atan2(x, -y)};
  if (s >= 0.99999) return {0, std::numbers::pi / 2, 2 * std::atan2(-x, y)};
  return {std::atan2(2 * (y * z + w * x), w * w - x * x - y * y + z * z), std::asin(s),
          std::atan2(2 * (x * y + w * z), w * w + x * x - y * y - z * z)};
}

Mat3 matrix_from_euler(const Vec3& euler) {
  return (Eigen::AngleAxisd(euler.z(), Vec3::UnitZ()) * Eigen::AngleAxisd(euler.y(), Vec3::UnitY()) *
          Eigen::AngleAxisd(euler.x(), Vec3::UnitX()))
      .toRotationMatrix();
}

Vec3 euler_from_matrix(const Mat3& r) { return euler_from_quat(Quat(r)); }

QuatXYZW to_xyzw(const Quat& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// Eigen's constructor takes w first, while the array holds it last.
Quat from_xyzw(const QuatXYZW& q) { return Quat(q[3], q[0], q[1], q[2]); }

Transform4 make_transform(const Vec3& pos, const Mat3& rot) {
  Transform4 t = Transform4::Identity();
  t.topLeftCorner<3, 3>() = rot;
  t.topRightCorner<3, 1>() = pos;
  return t;
}

Transform4 make_transform(const Vec3& pos, const Quat& rot) {
  // toRotationMatrix assumes a unit quaternion; another length would not give a rotation.
  return make_transform(pos, rot.normalized().toRotationMatrix());
}

Vec3 translation_of(const Transform4& t) { return t.topRightCorner<3, 1>(); }

Mat3 rotation_of(const Transform4& t) { return t.topLeftCorner<3, 3>(); }

Transform4 inverse_rigid(const Transform4& t) {
  // For a quarter turn about Z and position (1, 0, 0), the inverse has position (0, 1, 0).
  const Mat3 rt = rotation_of(t).transpose();
  return make_transform(-rt * translation_of(t), rt);
}

}  // namespace vantorel::geometry
