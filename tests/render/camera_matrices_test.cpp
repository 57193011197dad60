/*
 * Checks the orbit camera's view and projection matrices, and the visualizer camera built on the
 * same conventions, against values worked out separately in double precision. One table of orbits
 * drives both the look-at test and the visualizer test, so both are held to the eye position that
 * expected_eye computes. Angles are in degrees at every interface and become radians only inside
 * the trigonometry here.
 */
#include "engine/camera_matrices.h"
#include "engine/visualizer_camera.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace vantorel::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180; }

// eye = target + d (cos p sin y, -cos p cos y, -sin p)
Eigen::Vector3f expected_eye(const Eigen::Vector3f& target, double d, double yaw, double pitch) {
  // For distance 5, yaw 50, pitch -35 around the origin this gives about (3.14, -2.63, 2.87): a
  // negative pitch lifts the eye above the target.
  return target + Eigen::Vector3f(float(d * std::cos(rad(pitch)) * std::sin(rad(yaw))),
                                  float(-d * std::cos(rad(pitch)) * std::cos(rad(yaw))),
                                  float(-d * std::sin(rad(pitch))));
}

// The tolerance is absolute and applies to each element. A reported index i is column i / 4, row i
// % 4.
void expect_near(const Mat4f& a, const Mat4f& b, float tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

struct OrbitCase {
  float distance, yaw, pitch;
  Eigen::Vector3f target;
};
// The entries cover the awkward angles: a pitch of -89 is almost straight down, a pitch of 20 puts
// the eye below the target, and a yaw of 445 is 85 plus a full turn.
const OrbitCase kOrbits[] = {
    {5, 50, -35, {0, 0, 0}}, {2, 0, -1, {1, 2, 0.5f}}, {3, 90, -89, {0, 0, 0}},
    {1.5f, -90, -45, {-1, 0, 0}}, {10, 445, 20, {0.3f, -0.2f, 1}},
};

TEST(ViewMatrix, LookAtMovesEyeToOriginAndTargetOntoMinusZ) {
  for (const auto& c : kOrbits) {
    const Mat4f v = view_matrix_from_yaw_pitch_roll(c.target, c.distance, c.yaw, c.pitch, 0, 2);
    const Eigen::Matrix4f m = to_eigen(v);
    const Eigen::Vector3f eye = expected_eye(c.target, c.distance, c.yaw, c.pitch);
    // homogeneous() appends w = 1, so the translation column takes part; without it only the
    // rotation would be tested.
    EXPECT_NEAR((m * eye.homogeneous()).head<3>().norm(), 0, 1e-4);
    const Eigen::Vector4f t = m * c.target.homogeneous();
    EXPECT_NEAR(t.x(), 0, 1e-4);
    EXPECT_NEAR(t.y(), 0, 1e-4);
    // The camera looks down its own -Z, so the target sits at minus the distance.
    EXPECT_NEAR(t.z(), -c.distance, 1e-4);
    // The rotation part is orthonormal and the last row is (0, 0, 0, 1).
    EXPECT_TRUE((m.topLeftCorner<3, 3>() * m.topLeftCorner<3, 3>().transpose()).isIdentity(1e-5));
    // Storage is column-major: row 3 of column c is element 4c + 3, hence 3, 7, 11 and 15.
    EXPECT_EQ(v[3], 0);
    EXPECT_EQ(v[7], 0);
    EXPECT_EQ(v[11], 0);
    EXPECT_EQ(v[15], 1);
  }
}

TEST(ViewMatrix, YawZeroLooksAlongPlusYAndYawNinetyAlongMinusX) {
  const Eigen::Matrix4f yaw0 = to_eigen(view_matrix_from_yaw_pitch_roll({0, 0, 0}, 1, 0, 0, 0, 2));
  // Row 2 is -forward.
  EXPECT_LT((yaw0.block<1, 3>(2, 0).transpose() - Eigen::Vector3f(0, -1, 0)).norm(), 1e-6);
  // At yaw 90 the eye is at (1, 0, 0) looking back along -X, so -forward is +X.
  const Eigen::Matrix4f yaw90 = to_eigen(view_matrix_from_yaw_pitch_roll({0, 0, 0}, 1, 90, 0, 0, 2));
  EXPECT_LT((yaw90.block<1, 3>(2, 0).transpose() - Eigen::Vector3f(1, 0, 0)).norm(), 1e-6);
}

TEST(ViewMatrix, RollTurnsTheImageAboutTheViewAxis) {
  const Eigen::Matrix4f m = to_eigen(view_matrix_from_yaw_pitch_roll({0, 0, 0}, 2, 0, 0, 90, 2));
  // R = Rz(0) Ry(90) Rx(0): the camera's up (row 1) becomes world +X, forward stays +Y.
  EXPECT_LT((m.block<1, 3>(1, 0).transpose() - Eigen::Vector3f(1, 0, 0)).norm(), 1e-6);
  EXPECT_LT((m.block<1, 3>(2, 0).transpose() - Eigen::Vector3f(0, -1, 0)).norm(), 1e-6);
}

TEST(ViewMatrix, YUpAxisPlacesEyeAlongMinusZ) {
  const Eigen::Matrix4f m = to_eigen(view_matrix_from_yaw_pitch_roll({0, 0, 0}, 3, 0, 0, 0, 1));
  // The eye solves R * eye + t = 0. R is orthonormal, so its transpose serves as the inverse and
  // eye = -R^T * t.
  const Eigen::Vector3f eye = -m.topLeftCorner<3, 3>().transpose() * m.block<3, 1>(0, 3);
  EXPECT_LT((eye - Eigen::Vector3f(0, 0, -3)).norm(), 1e-5);
  EXPECT_LT((m.block<1, 3>(1, 0).transpose() - Eigen::Vector3f(0, 1, 0)).norm(), 1e-6);
}

TEST(ViewMatrix, OtherUpAxisIsRejectedNamingTheValue) {
  try {
    // Only the last argument, the up axis, is out of range here; the other tests pass 1 for Y up
    // and 2 for Z up.
    view_matrix_from_yaw_pitch_roll({0, 0, 0}, 1, 0, 0, 0, 0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("got 0"), std::string::npos);
  }
}

TEST(ProjectionMatrix, MatchesPerspectiveFormula) {
  struct Case { float fov, aspect, n, f; };
  for (const Case c : {Case{90, 1024.f / 768, 0.01f, 1000}, Case{20.4f, 1.5f, 0.01f, 1000}, Case{60, 1, 0.1f, 10}}) {
    const Mat4f p = projection_matrix_fov(c.fov, c.aspect, c.n, c.f);
    // A field of view of 90 gives t = 1, and with aspect 1024 / 768 element 0 becomes 0.75.
    const double t = 1 / std::tan(rad(c.fov) / 2);
    Mat4f expected{};
    expected[0] = float(t / c.aspect);
    expected[5] = float(t);
    // With near 0.1 and far 10 this is 10.1 / -9.9 = -1.0202 and element 14 is -0.2020. A point at
    // z = -0.1 then gets clip z -0.1 and w 0.1, which is depth -1.
    expected[10] = (c.n + c.f) / (c.n - c.f);
    expected[11] = -1;
    expected[14] = 2 * c.f * c.n / (c.n - c.f);
    expect_near(p, expected, 1e-5f);
    // Points on the near and far planes map to depth -1 and +1.
    const Eigen::Matrix4f m = to_eigen(p);
    const Eigen::Vector4f near_pt = m * Eigen::Vector4f(0, 0, -c.n, 1), far_pt = m * Eigen::Vector4f(0, 0, -c.f, 1);
    EXPECT_NEAR(near_pt.z() / near_pt.w(), -1, 1e-4);
    EXPECT_NEAR(far_pt.z() / far_pt.w(), 1, 1e-4);
  }
}

TEST(VisualizerCamera, StartsAtDistanceFiveYawFiftyPitchMinusThirtyFive) {
  const VisualizerCameraInfo c = VisualizerCamera(1024, 768).info();
  EXPECT_EQ(c.width, 1024);
  EXPECT_EQ(c.height, 768);
  EXPECT_EQ(c.distance, 5);
  EXPECT_EQ(c.yaw, 50);
  EXPECT_EQ(c.pitch, -35);
  EXPECT_EQ(c.target, Eigen::Vector3f::Zero());
}

TEST(VisualizerCamera, ReportsTheOrbitFormulas) {
  for (const auto& o : kOrbits) {
    VisualizerCamera cam(1024, 768);
    cam.reset(o.distance, o.yaw, o.pitch, o.target);
    const VisualizerCameraInfo c = cam.info();
    // Exact comparison: the camera hands back the numbers it was given, so a yaw of 445 is not
    // wrapped to 85.
    EXPECT_EQ(c.distance, o.distance);
    EXPECT_EQ(c.yaw, o.yaw);
    EXPECT_EQ(c.pitch, o.pitch);
    EXPECT_EQ(c.target, o.target);
    const Eigen::Vector3f eye = expected_eye(o.target, o.distance, o.yaw, o.pitch);
    EXPECT_TRUE(c.forward.isApprox((o.target - eye).normalized(), 1e-5));
    EXPECT_EQ(c.up, Eigen::Vector3f(0, 0, 1));
    // The two lengths carry the window's aspect: 20000 * 1024 / 768 = 26666.67 across against
    // 20000 up. Floats of this size are about 0.002 apart, so the tolerance has to be wider than
    // elsewhere.
    EXPECT_NEAR(c.horizontal.norm(), 20000.0 * 1024 / 768, 0.05);
    EXPECT_NEAR(c.vertical.norm(), 20000.0, 0.05);
    // up is the world's Z axis, not the tilted camera's. The image's own up direction is vertical,
    // which is why it is checked as horizontal x forward.
    EXPECT_TRUE(c.horizontal.normalized().isApprox(c.forward.cross(c.up).normalized(), 1e-5));
    EXPECT_TRUE(c.vertical.normalized().isApprox(c.horizontal.cross(c.forward).normalized(), 1e-5));
    expect_near(c.view, view_matrix_from_yaw_pitch_roll(o.target, o.distance, o.yaw, o.pitch, 0, 2), 1e-4f);
    const Mat4f p = c.projection;
    // These numbers are a 90 degree field of view with near 0.01 and far 1000 put through the
    // formula tested above.
    EXPECT_NEAR(p[0], 768.0 / 1024, 1e-6);
    EXPECT_NEAR(p[5], 1, 1e-6);
    EXPECT_NEAR(p[10], -1000.01 / 999.99, 1e-6);
    EXPECT_EQ(p[11], -1);
    EXPECT_NEAR(p[14], -20 / 999.99, 1e-6);
  }
}

TEST(VisualizerCamera, ZeroDistanceStillHasAForwardVector) {
  VisualizerCamera cam(640, 480);
  // At distance 0 the eye and the target coincide, so their difference has no direction to
  // normalize, yet forward must still be a unit vector.
  cam.reset(0, 0, -30, {1, 1, 1});
  const VisualizerCameraInfo c = cam.info();
  EXPECT_TRUE(c.forward.allFinite());
  EXPECT_NEAR(c.forward.norm(), 1, 1e-6);
}

TEST(VisualizerCamera, RejectsEmptyWindow) { EXPECT_THROW(VisualizerCamera(0, 768), std::invalid_argument); }

}  // namespace
}  // namespace vantorel::engine
