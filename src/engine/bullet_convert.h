/*
 * Rebuilds vectors, quaternions and rigid transforms by value in both directions, the transform
 * overloads relying on the two simpler ones, so a rotation crosses over as a quaternion.
 */
#pragma once
// Conversions between Eigen and Bullet values.
#include <LinearMath/btTransform.h>

#include <Eigen/Geometry>

namespace vantorel::engine {

inline btVector3 to_bt(const Eigen::Vector3d& v) { return btVector3(v.x(), v.y(), v.z()); }
inline btQuaternion to_bt(const Eigen::Quaterniond& q) { return btQuaternion(q.x(), q.y(), q.z(), q.w()); }
inline btTransform to_bt(const Eigen::Isometry3d& t) {
  return btTransform(to_bt(Eigen::Quaterniond(t.linear())), to_bt(Eigen::Vector3d(t.translation())));
}

inline Eigen::Vector3d to_eigen(const btVector3& v) { return Eigen::Vector3d(v.x(), v.y(), v.z()); }
// Eigen's constructor takes w first and Bullet's takes it last; keeping one order for both would
// silently give another rotation.
inline Eigen::Quaterniond to_eigen(const btQuaternion& q) { return Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()); }
inline Eigen::Isometry3d to_eigen(const btTransform& t) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.linear() = to_eigen(t.getRotation()).toRotationMatrix();
  out.translation() = to_eigen(t.getOrigin());
  return out;
}

}  // namespace vantorel::engine
