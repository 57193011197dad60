#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include "engine/engine.h"
#include "support/scene_fixture.h"
#include "services/viewport.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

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
  EXPECT_THAT([&] { view.pan(1, 1); },
              ThrowsMessage<std::domain_error>(HasSubstr("cannot pan: the camera distance is 0")));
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

TEST_F(ViewportTest, SetOrbitIsReadBackAndRefusesBadValues) {
  view.set_orbit(2.5, 30, -200, {0.1, 0.2, 0.3});
  const Record v = view.view().as_record();
  EXPECT_DOUBLE_EQ(v.at("distance").as_number(), 2.5);
  EXPECT_DOUBLE_EQ(v.at("yaw").as_number(), 30);
  EXPECT_DOUBLE_EQ(v.at("pitch").as_number(), -89);
  EXPECT_NEAR(v.at("target").as_list()[2].as_number(), 0.3, 1e-6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, double, double, double, const char*> bad[] = {
      {0, 0, -45, 0, "distance must be above 0"},  {-1, 0, -45, 0, "distance must be above 0"},
      {nan, 0, -45, 0, "distance must be finite"}, {1, nan, -45, 0, "yaw must be finite"},
      {1, 0, nan, 0, "pitch must be finite"},      {1, 0, -45, nan, "target coordinate must be finite"},
  };
  for (const auto& [d, yaw, pitch, z, message] : bad) {
    try {
      view.set_orbit(d, yaw, pitch, {0, 0, z});
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_FLOAT_EQ(cam().distance, 2.5);
}

TEST_F(ViewportTest, FitLooksAtTheBoxCentreKeepingTheDirection) {
  set(9, 20, -30);
  view.fit({0, 0, 0}, {1, 2, 2});
  EXPECT_FLOAT_EQ(cam().distance, 3);
  EXPECT_FLOAT_EQ(cam().yaw, 20);
  EXPECT_FLOAT_EQ(cam().pitch, -30);
  EXPECT_FLOAT_EQ(cam().target.y(), 1);
}

TEST_F(ViewportTest, FrameIsExactlyTheViewportSize) {
  const Value frame = view.rtt();
  ASSERT_TRUE(frame.is_tuple());
  EXPECT_EQ(frame.as_tuple().at(0).as_bytes().size(), 1024u * 768 * 4);
}

// Pixels of pure green, the colour of the debug line below.
std::size_t green_pixels(const Value& frame) {
  const std::string& rgba = frame.as_tuple().at(0).as_bytes();
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) n += rgba[i] == 0 && rgba[i + 1] == char(255) && rgba[i + 2] == 0;
  return n;
}

TEST_F(ViewportTest, FramesShowDebugItemsUnlessAskedNotTo) {
  set(2, 0, -30);
  scene.engine().add_debug_line({-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3);
  EXPECT_GT(green_pixels(view.rtt()), 100u);
  EXPECT_EQ(green_pixels(view.rtt(false)), 0u);
  EXPECT_GT(green_pixels(view.rtt(true)), 100u) << "the debug items are only left out of that one frame";
}

}  // namespace
}  // namespace vantorel
