// The example detection service's depth mode on synthetic frames.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "synthetic_depth.h"

namespace vantorel::detect {
namespace {

using geometry::Vec3;
using test::camera_at;
using test::render;
using test::Top;

// Renders blocks on a floor through a known camera and checks that find_picks() recovers what was
// drawn. Every test builds a camera, renders a depth frame from block tops and compares the picks
// with those tops, so the expected values come from the scene itself. Beside position and yaw, the
// tests cover the order of the picks, the blocks left out, the settings and a frame without usable
// depth.
TEST(DepthPicks, APickAtTheTopCentreOfEachBlockWithTheToolDown) {
  struct Case {
    const char* what;
    CameraModel camera;
    Top top;
    double tolerance;  // metres, horizontally
  };
  const std::vector<Case> cases = {
      {"looking straight down", camera_at({0, 0, 0.5}, {std::numbers::pi, 0, 0}), {{0.02, -0.01, 0.011}, 0.016, 0.4}, 0.001},
      {"turned about the optical axis", camera_at({0.1, 0.2, 0.6}, {std::numbers::pi, 0, 1.2}), {{0.08, 0.21, 0.011}, 0.016, -0.3}, 0.001},
      {"tilted", camera_at({0, -0.15, 0.5}, {std::numbers::pi + 0.25, 0.1, 0.3}), {{-0.07, -0.04, 0.011}, 0.016, 0.2}, 0.002},
  };
  for (const Case& c : cases) {
    const std::vector<Pick> picks = find_picks(render(c.camera, {c.top}), c.camera);
    ASSERT_EQ(picks.size(), 1u) << c.what;
    const Pick& pick = picks[0];
    EXPECT_LT((pick.p_WP - c.top.centre).head<2>().norm(), c.tolerance) << c.what << ": " << pick.p_WP.transpose();
    EXPECT_NEAR(pick.p_WP.z(), c.top.centre.z(), 0.001) << c.what;
    EXPECT_NEAR(pick.yaw, c.top.yaw, 0.03) << c.what;
    // What the detection plugin makes of the reply: extrinsics * mat, a pose with the tool down.
    const geometry::Transform4 P = c.camera.X_WC * pick.X_CP;
    // Multiplying the camera's pose by the pick's pose in the camera frame must give back the same
    // world position, so the two forms in which a pick is reported agree.
    EXPECT_LT((P.topRightCorner<3, 1>() - pick.p_WP).norm(), 1e-9) << c.what;
    EXPECT_LT((geometry::euler_from_matrix(P.topLeftCorner<3, 3>()) - Vec3(0, 0, pick.yaw)).norm(), 1e-9) << c.what;
  }
}

TEST(DepthPicks, NearestBlockFirstAndNoneCutByTheBorderOrTooSmall) {
  const CameraModel camera = camera_at({0, 0, 0.5}, {std::numbers::pi, 0, 0});
  // From a camera at 0.5 m the high top is 0.47 m away and the low one 0.49 m, so the picks come
  // in the opposite order to the list rendered.
  const Top low{{-0.03, 0.02, 0.01}, 0.016, 0}, high{{0.03, 0.0, 0.03}, 0.016, 0};
  // At a distance of 0.49 m the view reaches about 0.118 m to the side, and this block extends to
  // 0.125 m. The speck covers less than 3 pixels across.
  const Top at_border{{0.11, 0.0, 0.01}, 0.03, 0}, speck{{0.0, -0.04, 0.01}, 0.002, 0};
  const std::vector<Pick> picks = find_picks(render(camera, {low, high, at_border, speck}), camera);
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_LT((picks[0].p_WP - high.centre).norm(), 0.0015);
  EXPECT_LT((picks[1].p_WP - low.centre).norm(), 0.0015);
  EXPECT_LT(picks[0].depth, picks[1].depth);

  EXPECT_TRUE(find_picks(render(camera, {}), camera).empty()) << "a bare floor";
  PickSettings settings;
  settings.min_height = 0.02;
  ASSERT_EQ(find_picks(render(camera, {low, high}), camera, settings).size(), 1u) << "only the high block rises 2 cm";
}

TEST(DepthPicks, GraspDepthLowersThePickAndHolesInTheFloorDoNotMatter) {
  const CameraModel camera = camera_at({0, 0, 0.5}, {std::numbers::pi, 0, 0});
  DepthFrame frame = render(camera, {{{0.0, 0.0, 0.01}, 0.016, 0}});
  for (std::size_t k = 0; k < frame.depth.size(); k += 3) {
    // The floor is at a depth of 0.5 m and the block's top at 0.49 m, so the threshold between
    // them spoils floor pixels only.
    if (frame.depth[k] > 0.495f) frame.depth[k] = (k % 2) ? 0.0f : 999.99f;  // no depth, or beyond the far plane
  }
  PickSettings settings;
  settings.grasp_depth = 0.005;
  const std::vector<Pick> picks = find_picks(frame, camera, settings);
  ASSERT_EQ(picks.size(), 1u);
  // The top is at 0.01 m, and a grasp depth of 0.005 m brings the pick down to 0.005 m.
  EXPECT_NEAR(picks[0].p_WP.z(), 0.005, 0.001);

  std::fill(frame.depth.begin(), frame.depth.end(), 0.0f);
  EXPECT_THROW(find_picks(frame, camera), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::detect
