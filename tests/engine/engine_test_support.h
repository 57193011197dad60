#pragma once
// Helpers shared by the engine tests.
#include <string>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "engine/cell_physics.h"
#include "engine/engine.h"
#include "geometry/rotations.h"

namespace vantorel::engine::testing {

inline std::string fixture(const std::string& name) { return std::string(VANTOREL_FIXTURES) + "/engine/" + name; }

inline Eigen::Isometry3d frame(const Vec3& xyz, const Vec3& rpy = Vec3::Zero()) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = geometry::matrix_from_euler(rpy);
  t.translation() = xyz;
  return t;
}

inline Eigen::Isometry3d rot_z(double angle) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::AngleAxisd(angle, Vec3::UnitZ()).toRotationMatrix();
  return t;
}

// Angle between two orientations, in radians.
inline double angle_between(const Quat& a, const Quat& b) { return a.normalized().angularDistance(b.normalized()); }

inline void expect_near(const Vec3& actual, const Vec3& expected, double tol) {
  EXPECT_LT((actual - expected).norm(), tol) << "actual " << actual.transpose() << " expected " << expected.transpose();
}

// A world as the scene sets it up (engine/cell_physics.h), with a ground plane as body 0.
inline int add_ground(Engine& engine) {
  set_up_cell_physics(engine);
  return engine.load_urdf(fixture("plane.urdf"), Vec3::Zero(), Quat::Identity(), true);
}

}  // namespace vantorel::engine::testing
