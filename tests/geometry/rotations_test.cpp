/*
 * Checks conversions between Euler angles, quaternions and matrices, and the building and
 * inverting of rigid transforms. Angles go through a conversion and back, or are compared with a
 * product of plain Eigen axis rotations, so a mistake shared by both directions still shows. The
 * tests are independent of each other and share just the constant pi.
 */
#include "geometry/rotations.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace vantorel::geometry {
namespace {

constexpr double pi = std::numbers::pi;

TEST(Rotations, EulerRoundTripsAwayFromGimbalLock) {
  // Pitch stays strictly between -pi/2 and pi/2, and roll and yaw between -pi and pi. Outside
  // those ranges a second set of angles describes the same rotation, so comparing angles would no
  // longer be a fair test.
  const Vec3 cases[] = {{0, 0, 0},        {0.3, -0.2, 1.1},  {-3.0, 1.5, -3.1}, {pi / 2, 0, pi / 2},
                        {1.0, -1.4, 2.9}, {-0.5, 0.7, -2.2}, {3.1, 0.01, 0.02}};
  for (const Vec3& e : cases) {
    const Vec3 back = euler_from_quat(quat_from_euler(e));
    EXPECT_LT((back - e).norm(), 1e-12) << e.transpose();
    const Vec3 via_matrix = euler_from_matrix(matrix_from_euler(e));
    EXPECT_LT((via_matrix - e).norm(), 1e-12) << e.transpose();
  }
}

TEST(Rotations, QuaternionAndMatrixAgreeOnExtrinsicXyz) {
  const Vec3 e{0.4, -0.9, 2.0};
  // The rightmost factor acts first: x, then y, then z, about fixed axes.
  const Mat3 expected = Eigen::AngleAxisd(e.z(), Vec3::UnitZ()).toRotationMatrix() *
                        Eigen::AngleAxisd(e.y(), Vec3::UnitY()).toRotationMatrix() *
                        Eigen::AngleAxisd(e.x(), Vec3::UnitX()).toRotationMatrix();
  EXPECT_TRUE(quat_from_euler(e).toRotationMatrix().isApprox(expected, 1e-14));
  EXPECT_TRUE(matrix_from_euler(e).isApprox(expected, 1e-14));
}

TEST(Rotations, KnownQuaternions) {
  const QuatXYZW q = to_xyzw(quat_from_euler({0, 0, pi / 2}));
  EXPECT_NEAR(q[0], 0, 1e-15);
  EXPECT_NEAR(q[1], 0, 1e-15);
  EXPECT_NEAR(q[2], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-15);
  EXPECT_TRUE(from_xyzw(q).isApprox(quat_from_euler({0, 0, pi / 2})));
}

TEST(Rotations, GimbalLockBranches) {
  // At a pitch of pi/2 the rotation fixes just yaw minus roll. With roll reported as 0, yaw
  // becomes 0.1 - 0.3 = -0.2, so matrices are compared instead of angles.
  const Vec3 up = euler_from_quat(quat_from_euler({0.3, pi / 2, 0.1}));
  EXPECT_DOUBLE_EQ(up.x(), 0);
  EXPECT_NEAR(up.y(), pi / 2, 1e-12);
  EXPECT_TRUE(matrix_from_euler(up).isApprox(matrix_from_euler({0.3, pi / 2, 0.1}), 1e-6));
  // Roll is already 0 here, so the yaw of 0.5 survives and can be compared directly.
  const Vec3 down = euler_from_quat(quat_from_euler({0.0, -pi / 2, 0.5}));
  EXPECT_NEAR(down.y(), -pi / 2, 1e-12);
  EXPECT_NEAR(down.z(), 0.5, 1e-6);
}

TEST(Rotations, TransformRoundTripAndInverse) {
  const Vec3 p{1, -2, 0.5};
  const Mat3 r = matrix_from_euler({0.1, 0.2, 0.3});
  const Transform4 t = make_transform(p, r);
  EXPECT_TRUE(translation_of(t).isApprox(p));
  EXPECT_TRUE(rotation_of(t).isApprox(r));
  EXPECT_EQ(t.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  EXPECT_TRUE((t * inverse_rigid(t)).isApprox(Transform4::Identity(), 1e-14));
}

}  // namespace
}  // namespace vantorel::geometry
