/*
 * Checks how the viewport moves the engine's orbit camera and what its rendered frames contain.
 * Tests put the camera into a known state directly through the engine, apply one or more viewport
 * operations, and read the result back from the engine or from the view record. The camera state
 * lives in the engine, so an operation starts from whatever the previous one left there. Values
 * out of range are either limited or refused with a message, and a refused call must leave the
 * camera as it was. The last tests render frames and look at their size and at the debug items
 * drawn in them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
  // Goes past the viewport and its limits, so that a test's starting point does not depend on the
  // code it checks.
  void set(double distance, double yaw, double pitch, Eigen::Vector3d target = Eigen::Vector3d::Zero()) {
    scene.engine().reset_debug_visualizer_camera(distance, yaw, pitch, target);
  }
  engine::VisualizerCameraInfo cam() const { return scene.engine().get_debug_visualizer_camera(); }

  // The pan distances expected below depend on this size.
  Scene scene{1024, 768, testing::scene_data_dir()};
  Viewport view{scene};
};

// Both arguments are subtracted: y = 10 takes pitch from -45 to -50. Pitch stays within -89 to -1,
// so y = -200 would give 155 and ends at -1. Yaw is not brought back into one turn: x = -400 gives
// 445.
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
  // 10 of 1024 pixels, times twice the distance of 2, is 0.0390625; likewise 6 of 768 pixels gives
  // 0.03125. The height stays put although the camera looks down at 30 degrees.
  EXPECT_NEAR(cam().target.x(), 1 - 0.0390625, 1e-6);
  EXPECT_NEAR(cam().target.y(), 1 + 0.03125, 1e-6);
  EXPECT_NEAR(cam().target.z(), 1, 1e-6);
  set(2, 90, -30);
  view.pan(10, 6);
  // A quarter turn of yaw swaps the axes: the earlier move of (-0.0390625, 0.03125) becomes
  // (-0.03125, -0.0390625), this time from a target at the origin.
  EXPECT_NEAR(cam().target.x(), -0.03125, 1e-6);
  EXPECT_NEAR(cam().target.y(), -0.0390625, 1e-6);
}

TEST_F(ViewportTest, PresetsAndZoomKeepTargetAndDistance) {
  set(3, 10, -20, {0.5, 0, 0});
  view.zoom(2);
  view.set_view(0, -89);
  EXPECT_FLOAT_EQ(cam().distance, 6);
  EXPECT_FLOAT_EQ(cam().pitch, -89);
  EXPECT_FLOAT_EQ(cam().target.x(), 0.5f);
  // A factor of 1 leaves the distance alone; the factor multiplies, as 3 became 6 above.
  view.zoom(1);
  EXPECT_FLOAT_EQ(cam().distance, 6);
}

TEST_F(ViewportTest, SetOrbitIsReadBackAndRefusesBadValues) {
  // The pitch of -200 is finite, so it is limited to -89 instead of being refused.
  view.set_orbit(2.5, 30, -200, {0.1, 0.2, 0.3});
  const Record v = view.view().as_record();
  EXPECT_DOUBLE_EQ(v.at("distance").as_number(), 2.5);
  EXPECT_DOUBLE_EQ(v.at("yaw").as_number(), 30);
  EXPECT_DOUBLE_EQ(v.at("pitch").as_number(), -89);
  // Unlike 2.5, 30 and -89, the value 0.3 is not exact in single precision, so it is compared with
  // a tolerance.
  EXPECT_NEAR(v.at("target").as_list()[2].as_number(), 0.3, 1e-6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, double, double, double, const char*> bad[] = {
      {0, 0, -45, 0, "view distance must be a number from 0.001 to 100000.0, got 0.0"},
      {-1, 0, -45, 0, "view distance must be a number from 0.001 to 100000.0, got -1.0"},
      {nan, 0, -45, 0, "view distance must be a number from 0.001 to 100000.0, got nan"},
      {1e308, 0, -45, 0, "view distance must be a number from 0.001 to 100000.0, got 1e+308"},
      {1, nan, -45, 0, "view yaw must be a number from -1000000.0 to 1000000.0, got nan"},
      {1, 1e308, -45, 0, "view yaw must be a number from -1000000.0 to 1000000.0, got 1e+308"},
      {1, 0, nan, 0, "view pitch must be finite, got nan"},
      {1, 0, -45, nan, "view target coordinate must be a number from -1000000.0 to 1000000.0, got nan"},
      {1, 0, -45, -1e7, "view target coordinate must be a number from -1000000.0 to 1000000.0, got -10000000.0"},
  };
  for (const auto& [d, yaw, pitch, z, message] : bad) {
    try {
      view.set_orbit(d, yaw, pitch, {0, 0, z});
      // Reached only if the bad value was accepted.
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Still the distance set at the top: none of the refused calls changed it.
  EXPECT_FLOAT_EQ(cam().distance, 2.5);
}

// Every operation on the view, with values from the ordinary to the largest doubles: each is
// refused with a message naming the value, or leaves a view that set_view takes back as it is.
TEST_F(ViewportTest, EveryMoveKeepsTheViewWithinWhatSetViewTakes) {
  using V = Eigen::Vector3d;
  // Large enough that doubling it overflows to infinity, so an operation must limit its result
  // even when the arithmetic on the way overflows.
  static constexpr double big = 1e308, inf = std::numeric_limits<double>::infinity();
  static constexpr double near = OrbitView::min_distance, far = OrbitView::max_distance, edge = OrbitView::max_coordinate;
  // Takes the operation by value, so the returned function stays valid after this call.
  const auto times = [](int n, std::function<void(Viewport&)> op) {
    return [n, op](Viewport& v) {
      for (int i = 0; i < n; ++i) op(v);
    };
  };
  // Large finite input is limited: at yaw 45, pan(-1e308, 0) moves equally along x and y and ends
  // at the bound in both. Repeated zoom(0.05) shrinks towards zero and stops at the smallest
  // distance. A yaw of 445 is kept, but one beyond the yaw bound is reduced to its remainder over
  // 360. Fit moves the target to the box centre, limited per coordinate, while frame leaves the
  // target alone.
  struct Case {
    const char* what;
    std::function<void(Viewport&)> op;
    // When set, the expected view below it is not read.
    const char* error;  // nullptr: the operation goes through and leaves the view below
    double distance = 0, yaw = 0, pitch = 0;
    V target = V::Zero();
  };
  // From distance 2, yaw 45, pitch -45 and target (1, 1, 1).
  const Case cases[] = {
      {"zoom(2)", [](Viewport& v) { v.zoom(2); }, nullptr, 4, 45, -45, V(1, 1, 1)},
      {"zoom(0)", [](Viewport& v) { v.zoom(0); }, nullptr, near, 45, -45, V(1, 1, 1)},
      {"300 x zoom(0.05), pan", [&](Viewport& v) { times(300, [](Viewport& w) { w.zoom(0.05); })(v), v.pan(0, 0); },
       nullptr, near, 45, -45, V(1, 1, 1)},
      {"2 x zoom(1e308)", times(2, [](Viewport& v) { v.zoom(big); }), nullptr, far, 45, -45, V(1, 1, 1)},
      {"zoom(-1)", [](Viewport& v) { v.zoom(-1); }, "zoom f must be a finite number >= 0, got -1.0"},
      {"zoom(inf)", [](Viewport& v) { v.zoom(inf); }, "zoom f must be a finite number >= 0, got inf"},
      {"pan(1e308, 1e308)", [](Viewport& v) { v.pan(big, big); }, nullptr, 2, 45, -45, V(-edge, 1, 1)},
      {"pan(-1e308, 0)", [](Viewport& v) { v.pan(-big, 0); }, nullptr, 2, 45, -45, V(edge, edge, 1)},
      {"pan(nan, 0)", [](Viewport& v) { v.pan(std::nan(""), 0); }, "pan x must be finite, got nan"},
      {"rotate(-400, 0)", [](Viewport& v) { v.rotate(-400, 0); }, nullptr, 2, 445, -45, V(1, 1, 1)},
      {"rotate(1e308, 1e308)", [](Viewport& v) { v.rotate(big, big); }, nullptr, 2, std::fmod(-big, 360), -89, V(1, 1, 1)},
      {"rotate(0, -inf)", [](Viewport& v) { v.rotate(0, -inf); }, "rotate y must be finite, got -inf"},
      {"fit over +-1e308", [](Viewport& v) { v.fit(V::Constant(-big), V::Constant(big)); }, nullptr, far, 45, -45, V(0, 0, 0)},
      {"fit beyond the bounds", [](Viewport& v) { v.fit(V(1e9, -1e9, 0), V(1e9 + 1, -1e9 + 1, 1)); }, nullptr,
       std::sqrt(3.0), 45, -45, V(edge, -edge, 0.5)},
      {"frame over +-1e308", [](Viewport& v) { v.frame(V::Constant(-big), V::Constant(big)); }, nullptr, far, 45, -45, V(1, 1, 1)},
      {"set_orbit at the bounds", [&](Viewport& v) { v.set_orbit(far, -OrbitView::max_yaw, -89, V(edge, -edge, edge)); },
       nullptr, far, -OrbitView::max_yaw, -89, V(edge, -edge, edge)},
      {"set_orbit nearer than the bound", [](Viewport& v) { v.set_orbit(1e-4, 0, -45, V::Zero()); },
       "view distance must be a number from 0.001 to 100000.0, got 0.0001"},
  };
  for (const Case& c : cases) {
    set(2, 45, -45, {1, 1, 1});
    if (c.error) {
      EXPECT_THAT([&] { c.op(view); }, ThrowsMessage<std::invalid_argument>(HasSubstr(c.error))) << c.what;
      EXPECT_FLOAT_EQ(cam().distance, 2) << c.what << ": a refused move changes nothing";
      continue;
    }
    c.op(view);
    const Record v = view.view().as_record();
    const List& target = v.at("target").as_list();
    // Compared in single precision, so that rounding a stored value to float does not count as a
    // difference.
    EXPECT_FLOAT_EQ(float(v.at("distance").as_number()), float(c.distance)) << c.what;
    EXPECT_FLOAT_EQ(float(v.at("yaw").as_number()), float(c.yaw)) << c.what;
    EXPECT_FLOAT_EQ(float(v.at("pitch").as_number()), float(c.pitch)) << c.what;
    // The tolerance grows with the coordinate: 2e-6 at 1, but about 1 at a bound of 1000000.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(target[i].as_number(), c.target[i], 1e-6 * (1 + std::abs(c.target[i]))) << c.what;
    // A value that sits on a bound must not come back slightly outside it, or a view that was read
    // could not be set again.
    EXPECT_NO_THROW(view.set_orbit(v.at("distance").as_number(), v.at("yaw").as_number(), v.at("pitch").as_number(),
                                   {target[0].as_number(), target[1].as_number(), target[2].as_number()}))
        << c.what << ": set_view takes the view back";
  }
}

TEST_F(ViewportTest, FitLooksAtTheBoxCentreKeepingTheDirection) {
  set(9, 20, -30);
  view.fit({0, 0, 0}, {1, 2, 2});
  // The box's diagonal: the square root of 1 + 4 + 4. The earlier distance of 9 plays no part.
  EXPECT_FLOAT_EQ(cam().distance, 3);
  EXPECT_FLOAT_EQ(cam().yaw, 20);
  EXPECT_FLOAT_EQ(cam().pitch, -30);
  EXPECT_FLOAT_EQ(cam().target.y(), 1);
}

TEST_F(ViewportTest, FrameIsExactlyTheViewportSize) {
  const Value frame = view.rtt();
  ASSERT_TRUE(frame.is_tuple());
  // Four bytes for each pixel, with no header or row padding.
  EXPECT_EQ(frame.as_tuple().at(0).as_bytes().size(), 1024u * 768 * 4);
}

// Pixels of pure green, the colour of the debug line below.
std::size_t green_pixels(const Value& frame) {
  // The pixels are the first entry of the frame's tuple, four bytes each; the fourth is not looked
  // at.
  const std::string& rgba = frame.as_tuple().at(0).as_bytes();
  std::size_t n = 0;
  // The cast matters where char is signed: there the byte 255 reads as -1 and would never equal
  // the int 255.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) n += rgba[i] == 0 && rgba[i + 1] == char(255) && rgba[i + 2] == 0;
  return n;
}

TEST_F(ViewportTest, FramesShowDebugItemsUnlessAskedNotTo) {
  set(2, 0, -30);
  // Runs through the camera's target at the origin, so it lies in the middle of the picture.
  scene.engine().add_debug_line({-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3);
  EXPECT_GT(green_pixels(view.rtt()), 100u);
  // Zero also shows that nothing else in the scene is pure green, so the counts around it come
  // from the line alone.
  EXPECT_EQ(green_pixels(view.rtt(false)), 0u);
  EXPECT_GT(green_pixels(view.rtt(true)), 100u) << "the debug items are only left out of that one frame";
}

}  // namespace
}  // namespace vantorel
