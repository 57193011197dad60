/*
 * Runs the engine end to end: it loads a cube or the ground plane, draws it through given matrices
 * or the engine's own visualizer camera, and judges most pictures by their centre pixel. Several
 * tests turn on what reset_simulation keeps: the camera and the loaded textures stay, while bodies
 * and debug items go and item ids restart at 0. The colour-only and frame calls hand out shared
 * buffers, so those tests hold and release them in a deliberate order.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "engine/engine.h"
#include "support/temp_dir.h"

namespace vantorel::engine {
namespace {

// Each test binary run (ctest runs every case as its own process) writes into a folder of its own.
std::filesystem::path temp_file(const std::string& name) {
  // Static, so all calls within one process share the same folder.
  static const test::TempDir dir("vantorel-engine-render");
  return dir.path() / name;
}

// A fixed red cube of edge 0.4 centred at the origin.
std::string write_cube_urdf() {
  const auto path = temp_file("vantorel_engine_render_cube.urdf");
  // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
  // closes the file before anyone gets the path. A second call writes the same contents again.
  std::ofstream(path) << R"(<?xml version="1.0"?>
<robot name="cube">
  <material name="red"><color rgba="1 0 0 1"/></material>
  <link name="base">
    <inertial><mass value="0"/><inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/></inertial>
    <visual><geometry><box size="0.4 0.4 0.4"/></geometry><material name="red"/></visual>
    <collision><geometry><box size="0.4 0.4 0.4"/></geometry></collision>
  </link>
</robot>
)";
  return path.string();
}

// Returns ints so that sums and failure messages treat the channels as numbers, not characters. In
// a 33x33 image this is pixel (16, 16), byte 4 * (16 * 33 + 16) = 2176. Odd sizes have a true
// middle pixel; with even sizes the one picked lies half a pixel past the middle.
std::array<int, 4> centre(const CameraImage& image) {
  const std::size_t i = 4 * (std::size_t(image.height / 2) * std::size_t(image.width) + std::size_t(image.width / 2));
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}
// The shade of red may vary, but the other two channels must stay close to zero.
bool red(const std::array<int, 4>& p) { return p[0] > 80 && p[1] < 20 && p[2] < 20; }

TEST(EngineRender, NewWorldHasTheStartCameraAtTheWindowSize) {
  Engine engine(parse_engine_options("--width=640 --height=480 --headless"));
  const VisualizerCameraInfo c = engine.get_debug_visualizer_camera();
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  EXPECT_EQ(c.distance, 5);
  EXPECT_EQ(c.yaw, 50);
  EXPECT_EQ(c.pitch, -35);
  engine.reset_debug_visualizer_camera(2, 10, -20, {1, 2, 3});
  engine.reset_simulation();  // the camera is not part of the world
  const VisualizerCameraInfo after = engine.get_debug_visualizer_camera();
  EXPECT_EQ(after.distance, 2);
  EXPECT_EQ(after.target, Eigen::Vector3f(1, 2, 3));
  const Mat4f expected = Engine::compute_view_matrix_from_yaw_pitch_roll({1, 2, 3}, 2, 10, -20, 0, 2);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.view[i], expected[i], 1e-5);
}

TEST(EngineRender, DebugItemIdsAndLifetimesFollowStepsAndResets) {
  Engine engine;
  // With steps of 0.01 s the line's lifetime of 0.05 s lasts five steps.
  engine.set_time_step(0.01);
  const Mat4f view = Engine::compute_view_matrix_from_yaw_pitch_roll({0, 0, 0}, 2, 0, 0, 0, 2);
  const Mat4f projection = Engine::compute_projection_matrix_fov(60, 1, 0.01, 100);
  // Draws a new picture on each call, so it reflects the items present at that moment. The line is
  // pure blue, and exactly 255 in the blue channel is taken as the sign that it covers the centre.
  const auto centre_blue = [&] { return centre(engine.get_camera_image(33, 33, view, projection))[2] == 255; };
  EXPECT_EQ(engine.add_debug_line({-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3, 0.05), 0);
  // This yellow point lies on the line right at the image centre, so it is removed before the
  // centre is tested for blue.
  EXPECT_EQ(engine.add_debug_points({{0, 0, 0}}, {{1, 1, 0}}, 2), 1);
  EXPECT_THROW(engine.add_debug_points({{0, 0, 0}}, {}), std::invalid_argument);
  engine.remove_debug_item(1);
  engine.remove_debug_item(42);  // unknown: ignored
  // Only 0.04 s have passed after this loop, so the line must still be there.
  for (int i = 0; i < 4; ++i) engine.step_simulation();
  EXPECT_TRUE(centre_blue());
  engine.step_simulation();  // 0.05 s have passed
  EXPECT_FALSE(centre_blue());
  // The next id is 2 even though items 0 and 1 are both gone: neither expiry nor removal rewinds
  // the counter. Only the reset and remove_all_debug_items below do, which is why each is followed
  // by an id of 0.
  EXPECT_EQ(engine.add_debug_line({-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3), 2);
  EXPECT_TRUE(centre_blue());
  engine.reset_simulation();
  EXPECT_FALSE(centre_blue());
  EXPECT_EQ(engine.add_debug_line({0, 0, 0}, {1, 0, 0}), 0);
  engine.remove_all_debug_items();
  EXPECT_EQ(engine.add_debug_line({0, 0, 0}, {1, 0, 0}), 0);
}

TEST(EngineRender, CameraImageShowsBodiesAndDebugLinesThroughEitherCamera) {
  Engine engine(parse_engine_options("--width=160 --height=120"));
  engine.load_urdf(write_cube_urdf(), {0, 0, 0}, Quat::Identity(), true);
  const Mat4f view = Engine::compute_view_matrix_from_yaw_pitch_roll({0, 0, 0}, 2, 30, -20, 0, 2);
  // The aspect 4 / 3 equals 160 / 120, the size of both the window and the image.
  const Mat4f projection = Engine::compute_projection_matrix_fov(60, 4.0 / 3, 0.01, 100);
  CameraImage image = engine.get_camera_image(160, 120, view, projection);
  ASSERT_EQ(image.rgba.size(), 160u * 120 * 4);
  ASSERT_EQ(image.depth.size(), 160u * 120);
  EXPECT_TRUE(red(centre(image)));

  // Without matrices: the visualizer camera; the same picture when it has the same view and aspect.
  engine.reset_debug_visualizer_camera(2, 30, -20, {0, 0, 0});
  const CameraImage own = engine.get_camera_image(160, 120);
  const VisualizerCameraInfo cam = engine.get_debug_visualizer_camera();
  EXPECT_EQ(own.rgba, engine.get_camera_image(160, 120, cam.view, cam.projection).rgba);
  EXPECT_TRUE(red(centre(own)));
  // Only one matrix given: ignored.
  EXPECT_EQ(own.rgba, engine.get_camera_image(160, 120, view, std::nullopt).rgba);

  const int line = engine.add_debug_line({-2, -2, 0}, {2, 2, 0}, {0, 0, 1}, 3);  // through the cube's centre
  engine.add_debug_line({-0.5, -1.5, 0}, {0.5, -1.5, 0}, {0, 0, 1}, 3);  // in front of the cube, seen from yaw 0
  // The eye is at (0, -2, 0) looking along +Y. The second line is 0.5 ahead and the cube's front
  // face, at y = -0.2, is 1.8 ahead, so the line must win the depth test.
  image = engine.get_camera_image(161, 121, Engine::compute_view_matrix_from_yaw_pitch_roll({0, -1, 0}, 1, 0, 0, 0, 2),
                                  projection);
  EXPECT_EQ(centre(image)[2], 255);
  engine.reset_simulation();  // removes the cube and the lines
  image = engine.get_camera_image(161, 121, view, projection);
  EXPECT_FALSE(red(centre(image)));
  // Depth 1 is the far end of the range: nothing was drawn here. With 161 x 121 values, size / 2 =
  // 9740 = 60 * 161 + 80, the centre pixel; this shortcut needs both sides to be odd.
  EXPECT_EQ(image.depth[image.depth.size() / 2], 1.0f);
  (void)line;
}

TEST(EngineRender, LoadedTextureIsAppliedToAShape) {
  Engine engine;
  // The failed load must not use up an id, since the first good load below still gets 0.
  EXPECT_THROW(engine.load_texture("/nonexistent/texture.png"), std::runtime_error);
  const auto png = temp_file("vantorel_engine_render_green.png").string();
  const std::vector<unsigned char> green(8 * 8 * 3, 0);
  std::vector<unsigned char> pixels = green;
  // The bytes run r, g, b, so indices 1, 4, 7 and so on are the green channel.
  for (std::size_t i = 1; i < pixels.size(); i += 3) pixels[i] = 255;
  ASSERT_TRUE(stbi_write_png(png.c_str(), 8, 8, 3, pixels.data(), 8 * 3));
  // Loading the same file twice gives two ids; the path is not used to find an earlier load.
  EXPECT_EQ(engine.load_texture(png), 0);
  const int texture = engine.load_texture(png);
  EXPECT_EQ(texture, 1);
  const int cube = engine.load_urdf(write_cube_urdf(), {0, 0, 0}, Quat::Identity(), true);
  // Link -1 is the base, the only link the cube has.
  engine.change_visual_shape_texture(cube, -1, texture);
  engine.reset_simulation();  // textures stay loaded
  // The reset removed the first cube, so a new one is loaded and given the texture again, using
  // the id obtained before the reset.
  const int again = engine.load_urdf(write_cube_urdf(), {0, 0, 0}, Quat::Identity(), true);
  engine.change_visual_shape_texture(again, -1, texture);
  // The texture (green) times the material colour (red) is black.
  const CameraImage image = engine.get_camera_image(
      65, 49, Engine::compute_view_matrix_from_yaw_pitch_roll({0, 0, 0}, 2, 0, 0, 0, 2),
      Engine::compute_projection_matrix_fov(60, 65.0 / 49, 0.01, 100));
  const auto p = centre(image);
  EXPECT_LT(p[0] + p[1] + p[2], 10) << p[0] << "," << p[1] << "," << p[2];
  // Shows that the black pixel belongs to the cube and is not just an empty part of the picture.
  EXPECT_LT(image.depth[image.depth.size() / 2], 1.0f);
}

// The colour-only image is the full image's colour, points included (they are z-tested against
// depth that it does not hand out); its buffer is drawn into again only once nobody holds it.
TEST(EngineRender, ColourOnlyImageMatchesTheFullOneAndReusesItsBuffer) {
  Engine engine(parse_engine_options("--width=96 --height=72"));
  engine.load_urdf(write_cube_urdf(), {0, 0, 0}, Quat::Identity(), true);
  engine.reset_debug_visualizer_camera(2, 30, -20, {0, 0, 0});
  // The cube reaches up to z = 0.2, so the yellow point at 0.6 shows above it while the green one
  // at its centre has to be hidden by the depth test.
  engine.add_debug_points({{0, 0, 0.6}, {0, 0, 0}}, {{1, 1, 0}, {0, 1, 0}}, 4);  // above the cube, inside it
  const std::vector<std::uint8_t> full = engine.get_camera_image(96, 72).rgba;
  auto colour = engine.get_camera_colour(96, 72);
  // Must be an ASSERT: the three-iterator std::equal below does not know where the second range
  // ends and would read past a shorter buffer.
  ASSERT_EQ(colour->size(), full.size());
  // Where char is signed, a byte of 255 reads as -1, so it is cast back to unsigned before
  // comparing.
  EXPECT_TRUE(std::equal(full.begin(), full.end(), colour->begin(),
                         [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
  // A raw pointer keeps the address for comparison without counting as an owner, so it does not
  // stop the buffer from being reused.
  const std::string* held = colour.get();
  auto second = engine.get_camera_colour(96, 72);
  EXPECT_NE(second.get(), held);  // the first is still held: left as it was
  EXPECT_EQ(*second, *colour);
  const std::string* released = second.get();
  // Drops the last owner of the second buffer. The first is still held by colour, so the next
  // image has to land in the released one.
  second.reset();
  EXPECT_EQ(engine.get_camera_colour(96, 72).get(), released) << "the released buffer is used again";
  EXPECT_THROW(engine.get_camera_colour(96, 0), std::invalid_argument);
}

// A camera frame is the full image from that camera; its colour bytes come from the buffers the
// viewport's images use, and none that someone still holds is drawn into.
TEST(EngineRender, CameraFrameMatchesTheFullImageAndLeavesHeldBuffersAlone) {
  Engine engine(parse_engine_options("--width=96 --height=72"));
  engine.load_urdf(write_cube_urdf(), {0, 0, 0}, Quat::Identity(), true);
  engine.reset_debug_visualizer_camera(2, 30, -20, {0, 0, 0});
  engine.add_debug_points({{0, 0, 0.6}}, {{1, 1, 0}}, 4);
  // Differs from the visualizer camera set above in yaw and pitch, so that the viewport image
  // further down cannot have the same bytes as this frame.
  const Mat4f view = Engine::compute_view_matrix_from_yaw_pitch_roll({0, 0, 0}, 2, 0, -10, 0, 2);
  const Mat4f projection = Engine::compute_projection_matrix_fov(60, 96.0 / 72, 0.01, 100);
  const CameraImage full = engine.get_camera_image(96, 72, view, projection);
  CameraFrame frame = engine.get_camera_frame(96, 72, view, projection);
  const auto same_bytes = [&](const std::string& bytes) {
    // This form of std::equal takes both ends, so a difference in length also counts as a
    // mismatch.
    return std::equal(full.rgba.begin(), full.rgba.end(), bytes.begin(), bytes.end(),
                      [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
  };
  EXPECT_TRUE(same_bytes(*frame.rgba));
  EXPECT_TRUE(std::equal(full.depth.begin(), full.depth.end(), frame.depth.begin(), frame.depth.end()));

  // Takes a second share of the bytes before the frame gives up its own, so from here on held
  // alone keeps the buffer in use.
  const std::shared_ptr<const std::string> held = frame.rgba;
  frame.rgba.reset();
  const auto viewport = engine.get_camera_colour(96, 72);  // another view into another buffer
  EXPECT_NE(viewport.get(), held.get());
  EXPECT_NE(*viewport, *held);
  const CameraFrame again = engine.get_camera_frame(96, 72, view, projection);
  // Drawing the same view over the held buffer would leave identical bytes, so only the address
  // can reveal it. The byte check after it catches the viewport image landing there instead.
  EXPECT_NE(again.rgba.get(), held.get());
  EXPECT_TRUE(same_bytes(*held)) << "a held image was drawn over";
  EXPECT_THROW(engine.get_camera_frame(0, 72, view, projection), std::invalid_argument);
}

TEST(EngineRender, BadImageSizeFailsNamingIt) {
  Engine engine;
  try {
    engine.get_camera_image(0, 10);
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The text is the requested width x height, 0 by 10, not a hexadecimal number.
    EXPECT_NE(std::string(e.what()).find("0x10"), std::string::npos);
  }
}

TEST(EngineRender, GroundPlaneFromTheDataDirectoryShowsItsChecker) {
  Engine engine;
  engine.load_urdf(VANTOREL_DATA "/stock/plane.urdf");
  const Mat4f projection = Engine::compute_projection_matrix_fov(60, 1, 0.01, 100);
  // Looks almost straight down from 3 above, so the centre pixel shows the floor at (x, y).
  const auto centre_at = [&](double x, double y) {
    return centre(engine.get_camera_image(
        33, 33, Engine::compute_view_matrix_from_yaw_pitch_roll({x, y, 0}, 3, 0, -89.9, 0, 2), projection));
  };
  // The two spots are 1 apart in x and must fall on squares of different colour.
  const auto white = centre_at(0.5, 0.5), blue = centre_at(1.5, 0.5);
  // Equal channels mean a neutral colour. Its brightness only has to exceed 100, so the white may
  // come out darker than 255.
  EXPECT_TRUE(white[0] == white[1] && white[1] == white[2] && white[0] > 100) << white[0] << "," << white[2];
  EXPECT_GT(blue[2], blue[0] + 20) << blue[0] << "," << blue[2];
}

}  // namespace
}  // namespace vantorel::engine
