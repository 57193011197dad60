#include <gtest/gtest.h>

#include "engine/engine.h"
#include "scene_fixture.h"
#include "services/viewport.h"

namespace vantorel {
namespace {

class ViewportTest : public ::testing::Test {
 protected:
  void set(double distance, double yaw, double pitch, Eigen::Vector3d target = Eigen::Vector3d::Zero()) {
    scene.engine().reset_debug_visualizer_camera(distance, yaw, pitch, target);
  }
  engine::VisualizerCameraInfo cam() const { return scene.engine().get_debug_visualizer_camera(); }

  Scene scene{1024, 768, testing::scene_data_dir()};
  Viewport view{scene};
};

TEST_F(ViewportTest, RotateClampsPitchAndLeavesYawUnwrapped) {
  const std::tuple<double, double, double, double> cases[] = {
      // x, y, expected yaw, expected pitch, from yaw 45 and pitch -45
      {0, 10, 45, -50}, {0, -200, 45, -1}, {0, 200, 45, -89}, {30, 0, 15, -45}, {-400, 0, 445, -45},
  };
  for (const auto& [x, y, yaw, pitch] : cases) {
    set(2, 45, -45);
    view.rotate(x, y);
    EXPECT_FLOAT_EQ(cam().yaw, yaw) << x << "," << y;
    EXPECT_FLOAT_EQ(cam().pitch, pitch) << x << "," << y;
    EXPECT_FLOAT_EQ(cam().distance, 2);
  }
}

TEST_F(ViewportTest, PanMovesTheTargetInTheTurnedPlane) {
  set(2, 0, -30, {1, 1, 1});
  view.pan(10, 6);
  EXPECT_NEAR(cam().target.x(), 1 - 0.0390625, 1e-6);
  EXPECT_NEAR(cam().target.y(), 1 + 0.03125, 1e-6);
  EXPECT_NEAR(cam().target.z(), 1, 1e-6);
  set(2, 90, -30);
  view.pan(10, 6);
  EXPECT_NEAR(cam().target.x(), -0.03125, 1e-6);
  EXPECT_NEAR(cam().target.y(), -0.0390625, 1e-6);
  view.zoom(0);
  EXPECT_THROW(view.pan(1, 1), std::domain_error);
}

TEST_F(ViewportTest, PresetsAndZoomKeepTargetAndDistance) {
  set(3, 10, -20, {0.5, 0, 0});
  view.zoom(2);
  view.set_view(0, -89);
  EXPECT_FLOAT_EQ(cam().distance, 6);
  EXPECT_FLOAT_EQ(cam().pitch, -89);
  EXPECT_FLOAT_EQ(cam().target.x(), 0.5f);
  view.zoom(1);
  EXPECT_FLOAT_EQ(cam().distance, 6);
}

TEST_F(ViewportTest, FrameIsExactlyTheViewportSize) {
  const Value frame = view.rtt();
  ASSERT_TRUE(frame.is_tuple());
  EXPECT_EQ(frame.as_tuple().at(0).as_bytes().size(), 1024u * 768 * 4);
}

}  // namespace
}  // namespace vantorel
