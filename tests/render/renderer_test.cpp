/*
 * Renders small scenes to colour and depth images and compares chosen pixels with colours and
 * distances worked out by hand. One renderer serves the whole suite, so whatever it keeps between
 * images carries over from one test to the next. A test turns a Camera into a frame of a given
 * size and passes it with instances, debug items or textures through the fixture's render(), which
 * returns a fresh image. Shapes stay in vectors owned by the test while they are rendered. Depths
 * go through the camera's linear_depth() before they are compared with distances.
 */
#include "engine/render/renderer.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "render_test_scene.h"
#include "support/temp_dir.h"

namespace vantorel::render {
namespace {

using engine::VisualGeometry;
using namespace testing;

class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { renderer_ = std::make_unique<Renderer>(); }
  static void TearDownTestSuite() { renderer_.reset(); }

  // Takes the frame by value, so the pointers set here do not reach the caller's copy. Debug items
  // and textures are passed by address and must live until the call returns.
  RenderedImage render(Frame frame, const std::vector<engine::VisualInstance>& instances,
                       const engine::DebugItems* debug = nullptr, const TextureImages* textures = nullptr) {
    frame.instances = instances;
    frame.debug = debug;
    frame.textures = textures;
    RenderedImage out;
    renderer_->render(frame, out);
    return out;
  }

  static std::unique_ptr<Renderer> renderer_;
};
std::unique_ptr<Renderer> RendererTest::renderer_;

TEST_F(RendererTest, EmptySceneIsBackgroundAtFarDepthWithExactSizes) {
  // A width of 7 gives rows of 28 bytes, so row padding left in the output would show up as a
  // wrong size. The last size follows much smaller ones on the same renderer.
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {64, 48}, {1024, 768}}) {
    const RenderedImage image = render(Camera{}.frame(w, h), {});
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    ASSERT_EQ(image.rgba.size(), std::size_t(w) * h * 4);
    ASSERT_EQ(image.depth.size(), std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_TRUE(is_background(pixel(image, x, y))) << w << "x" << h << " at " << x << "," << y;
        ASSERT_EQ(depth_at(image, x, y), 1.0f);
      }
  }
}

TEST_F(RendererTest, BadSizeFailsNamingIt) {
  try {
    // The call has to throw. If it returns, FAIL() reports that and leaves the test.
    render(Camera{}.frame(0, 48), {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("0x48"), std::string::npos) << e.what();
  }
}

// Distance from the eye to an axis-aligned box of half extents h at the origin, along the view axis.
double ray_box_distance(const Eigen::Vector3d& eye, const Eigen::Vector3d& dir, const Eigen::Vector3d& h) {
  // Each axis gives two distances at which the ray crosses the box's planes, and the smaller is
  // the entry. The ray is inside the box only after its last entry, so the largest entry wins. For
  // eye (0, -2, 0), dir (0, 1, 0) and h = 0.2 the y axis gives 1.8 and 2.2, so the result is 1.8.
  // Exits are not compared: the ray must be known to hit, and dir must have unit length.
  double t_near = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    // A zero component of dir divides to one positive and one negative infinity while the eye lies
    // between the two planes. The minimum is then negative infinity and the axis has no say.
    const double t1 = (-h[i] - eye[i]) / dir[i], t2 = (h[i] - eye[i]) / dir[i];
    t_near = std::max(t_near, std::min(t1, t2));
  }
  return t_near;
}

TEST_F(RendererTest, RedCubeInViewShowsRedCentreAtItsDistance) {
  const std::vector shapes{[] {
    auto s = coloured(VisualGeometry::Box, {1, 0, 0, 1});
    s.box_size = {0.4, 0.4, 0.4};
    return s;
  }()};
  struct Case { float distance, yaw, pitch; };
  for (const Case c : {Case{2, 0, 0}, Case{1, 90, 0}, Case{3, 30, -40}, Case{1.5f, -135, 20}}) {
    Camera cam;
    cam.distance = c.distance;
    cam.yaw = c.yaw;
    cam.pitch = c.pitch;
    // Odd sizes put a pixel centre exactly on the view axis.
    const RenderedImage image = render(cam.frame(65, 49), {instance_of(shapes)});
    EXPECT_TRUE(is_red(pixel(image, 32, 24))) << "yaw " << c.yaw;
    // The angles are in degrees. Yaw 0 looks along +y, yaw 90 along -x, and a negative pitch looks
    // down: pitch -40 gives a z component of about -0.64.
    const double y = c.yaw * M_PI / 180, p = c.pitch * M_PI / 180;
    const Eigen::Vector3d dir(-std::cos(p) * std::sin(y), std::cos(p) * std::cos(y), std::sin(p));
    const double expected = ray_box_distance(-c.distance * dir, dir, {0.2, 0.2, 0.2});
    EXPECT_NEAR(cam.linear_depth(depth_at(image, 32, 24)), expected, 1e-3) << "yaw " << c.yaw;
    EXPECT_TRUE(is_background(pixel(image, 0, 0))) << pixel(image, 0, 0);
  }
}

TEST_F(RendererTest, CameraTurnedAwaySeesNothing) {
  const std::vector shapes{coloured(VisualGeometry::Box, {1, 0, 0, 1})};
  Camera cam;
  cam.target = {0, 4, 0};  // the eye stands at (0, 2, 0) looking along +y, away from the cube
  const RenderedImage image = render(cam.frame(64, 48), {instance_of(shapes)});
  // Scans the whole image, because a cube behind the eye that was projected by mistake need not
  // land on the centre.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_TRUE(is_background(pixel(image, x, y)));
      ASSERT_EQ(depth_at(image, x, y), 1.0f);
    }
}

TEST_F(RendererTest, TopRowComesFirst) {
  // A cube above the view axis appears in the upper half of the image.
  const std::vector shapes{coloured(VisualGeometry::Box, {1, 0, 0, 1})};
  Eigen::Isometry3d up = Eigen::Isometry3d::Identity();
  up.translation() = Eigen::Vector3d(0, 0, 1);
  Camera cam;
  cam.distance = 4;
  const RenderedImage image = render(cam.frame(64, 48), {instance_of(shapes, up)});
  // Row 10 lies 14 rows above row 24, and row 38 lies 14 below it. An image stored bottom row
  // first would show the cube near row 37 instead.
  EXPECT_TRUE(is_red(pixel(image, 32, 10))) << pixel(image, 32, 10);
  EXPECT_FALSE(is_red(pixel(image, 32, 38)));
}

std::string write_obj_cube(const std::filesystem::path& dir, double half) {
  const auto path = dir / "cube.obj";
  std::ofstream obj(path);
  // Bits 0, 1 and 2 of i choose the signs of x, y and z, so i = 5 is (half, -half, half).
  for (int i = 0; i < 8; ++i)
    obj << "v " << (i & 1 ? half : -half) << ' ' << (i & 2 ? half : -half) << ' ' << (i & 4 ? half : -half) << '\n';
  // OBJ counts vertices from 1, so number n is i = n - 1. Each face is a quad listed
  // counter-clockwise as seen from outside: 1 3 4 2 goes along +y and then +x on the z = -half
  // side, so its normal points to -z. Another order could turn a face inside out.
  for (const char* f : {"1 3 4 2", "5 6 8 7", "1 2 6 5", "3 7 8 4", "1 5 7 3", "2 4 8 6"}) obj << "f " << f << '\n';
  return path.string();
}

TEST_F(RendererTest, EveryGeometryIsDrawnWithItsSizeAndColour) {
  const test::TempDir dir("vantorel-render-test");
  const std::string obj = write_obj_cube(dir.path(), 0.125);
  struct Case {
    const char* name;
    engine::VisualShape shape;
    double front;  // distance of the nearest surface from the target, towards the eye
    float pitch;
  };
  auto make = [](VisualGeometry g, auto tweak) {
    auto s = coloured(g, {0, 1, 0, 1});
    tweak(s);
    return s;
  };
  // The fronts follow from the sizes. The cylinder's end lies at half its length, 0.5, and the
  // capsule's at 0.6 / 2 + 0.2 = 0.5, because its length leaves out the round caps. The OBJ cube
  // has half side 0.125 and scale 2, which gives 0.25. Pitch -90 looks straight down on the ends,
  // and the plane passes through the target itself.
  const Case cases[] = {
      {"box", make(VisualGeometry::Box, [](auto& s) { s.box_size = {0.5, 0.5, 0.5}; }), 0.25, 0},
      {"sphere", make(VisualGeometry::Sphere, [](auto& s) { s.radius = 0.3; }), 0.3, 0},
      {"cylinder side", make(VisualGeometry::Cylinder, [](auto& s) { s.radius = 0.3; s.length = 1; }), 0.3, 0},
      {"cylinder end", make(VisualGeometry::Cylinder, [](auto& s) { s.radius = 0.3; s.length = 1; }), 0.5, -90},
      {"capsule end", make(VisualGeometry::Capsule, [](auto& s) { s.radius = 0.2; s.length = 0.6; }), 0.5, -90},
      {"mesh scaled", make(VisualGeometry::Mesh, [&](auto& s) { s.mesh_path = obj; s.mesh_scale = {2, 2, 2}; }), 0.25, 0},
      {"plane", make(VisualGeometry::Plane, [](auto&) {}), 0.0, -60},
  };
  for (const Case& c : cases) {
    const std::vector shapes{c.shape};
    Camera cam;
    cam.pitch = c.pitch;
    const RenderedImage image = render(cam.frame(65, 49), {instance_of(shapes)});
    EXPECT_TRUE(is_green(pixel(image, 32, 24))) << c.name;
    EXPECT_NEAR(cam.linear_depth(depth_at(image, 32, 24)), cam.distance - c.front, 2e-3) << c.name;
  }
}

TEST_F(RendererTest, ShapePoseIsLinkPoseTimesVisualOrigin) {
  auto shape = coloured(VisualGeometry::Box, {1, 0, 0, 1});
  shape.box_size = {0.2, 0.2, 0.2};
  shape.X_LV.translation() = Eigen::Vector3d(1, 0, 0);
  const std::vector shapes{shape};
  // A quarter turn about z and a lift of 0.5 take the shape's origin (1, 0, 0) to (0, 1, 0.5).
  // With the poses multiplied the other way round it would land at (1, 0, 0.5), away from the
  // centre pixel.
  Eigen::Isometry3d X_WL(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  X_WL.translation() = Eigen::Vector3d(0, 0, 0.5);
  Camera cam;
  cam.target = {0, 1, 0.5};  // where the shape lands
  cam.yaw = 90;
  const RenderedImage image = render(cam.frame(65, 49), {instance_of(shapes, X_WL)});
  EXPECT_TRUE(is_red(pixel(image, 32, 24))) << pixel(image, 32, 24);
  // The eye is at (2, 1, 0.5) looking along -x and the near face is at x = 0.1, hence 2 - 0.1.
  EXPECT_NEAR(cam.linear_depth(depth_at(image, 32, 24)), 1.9, 1e-3);
}

TEST_F(RendererTest, ShapesWithoutMaterialAreNeutralAndLightingShadesFaces) {
  engine::VisualShape shape;  // no material
  const std::vector shapes{shape};
  Camera cam;
  cam.yaw = 30;  // sees two side faces, both turned away from the key light at (-50, 30, 40)
  cam.pitch = -30;
  cam.distance = 3;
  const RenderedImage image = render(cam.frame(65, 49), {instance_of(shapes)});
  const Pixel left = pixel(image, 26, 26), right = pixel(image, 38, 26), top = pixel(image, 32, 19);
  for (const Pixel p : {left, right, top}) {
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
  }
  // The key light reaches neither side face, so the difference between them has to come from other
  // shading.
  EXPECT_NE(left.r, right.r);
  EXPECT_NE(top.r, right.r);
}

TEST_F(RendererTest, DebugLineAppearsAtItsDepthUntilRemoved) {
  engine::DebugItems debug;
  Camera cam;
  const int id = debug.add_line({-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3, 0);
  RenderedImage image = render(cam.frame(65, 49), {}, &debug);
  EXPECT_TRUE(is_blue(pixel(image, 32, 24))) << pixel(image, 32, 24);
  EXPECT_TRUE(is_blue(pixel(image, 16, 24))) << pixel(image, 16, 24);
  EXPECT_NEAR(cam.linear_depth(depth_at(image, 32, 24)), 2, 1e-3);
  EXPECT_TRUE(is_background(pixel(image, 32, 10))) << pixel(image, 32, 10);
  debug.remove(id);
  // Camera and renderer are the same as before, so the line can only vanish because its item is
  // gone.
  image = render(cam.frame(65, 49), {}, &debug);
  EXPECT_TRUE(is_background(pixel(image, 32, 24))) << pixel(image, 32, 24);
}

TEST_F(RendererTest, DebugLineIsHiddenBehindShapes) {
  engine::DebugItems debug;
  debug.add_line({-1, 0.5, 0}, {1, 0.5, 0}, {0, 0, 1}, 1, 0);  // behind the cube, seen from -y
  const std::vector shapes{coloured(VisualGeometry::Box, {1, 0, 0, 1})};
  // The line lies 2.5 from the eye and crosses the centre pixel, so only the depth comparison
  // hides it.
  const RenderedImage image = render(Camera{}.frame(65, 49), {instance_of(shapes)}, &debug);
  EXPECT_TRUE(is_red(pixel(image, 32, 24))) << pixel(image, 32, 24);
}

int count_if_pixels(const RenderedImage& image, bool (*pred)(Pixel)) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) n += pred(pixel(image, x, y));
  return n;
}

TEST_F(RendererTest, DebugPointsCoverTheirSizeAndAreDepthTested) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float size;
    int pixels;  // a point projecting onto a pixel corner covers size x size pixels
  };
  // With an even image size the view axis meets the corner between pixels 31 and 32. Size 4 spans
  // 30 to 34 and covers four pixel centres. Size 1 spans 31.5 to 32.5, with both edges exactly on
  // pixel centres, so just one of the two may be taken; size 5 has the same tie.
  for (const Case c : {Case{1, 1}, Case{4, 16}, Case{5, 25}}) {
    engine::DebugItems debug;
    // On the view axis; one NaN point and one behind the eye, which are skipped.
    debug.add_points({{0, 0, 0}, {nan, 0, 0}, {0, -5, 0}}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, c.size, 0);
    Camera cam;
    const RenderedImage image = render(cam.frame(64, 48), {}, &debug);
    EXPECT_EQ(count_if_pixels(image, is_green), c.pixels) << "size " << c.size;
    EXPECT_TRUE(is_green(pixel(image, 32, 24))) << pixel(image, 32, 24);
    EXPECT_NEAR(cam.linear_depth(depth_at(image, 32, 24)), 2, 1e-3);
  }
  // Behind a cube: hidden. In front of it: shown.
  const std::vector shapes{coloured(VisualGeometry::Box, {1, 0, 0, 1})};
  engine::DebugItems debug;
  debug.add_points({{0, 0.6f, 0}}, {{0, 1, 0}}, 3, 0);
  EXPECT_EQ(count_if_pixels(render(Camera{}.frame(64, 48), {instance_of(shapes)}, &debug), is_green), 0);
  // This adds to the same items, so the hidden point is still listed and the 9 pixels come from
  // the new one alone. It is only 1.4 from the eye and still covers 3 x 3, as the size is in
  // pixels whatever the distance.
  debug.add_points({{0, -0.6f, 0}}, {{0, 1, 0}}, 3, 0);
  EXPECT_EQ(count_if_pixels(render(Camera{}.frame(64, 48), {instance_of(shapes)}, &debug), is_green), 9);
}

TEST_F(RendererTest, TextureByIdIsSampledAndMultipliedByTheColour) {
  // Quadrants: top left red, top right green, bottom left blue, bottom right white. A box face shows it once.
  auto image = std::make_shared<Image>();
  image->width = image->height = 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool right = x >= 8, bottom = y >= 8;
      const std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
      const std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
      const std::uint8_t b = bottom ? 255 : 0;
      image->rgba.insert(image->rgba.end(), {r, g, b, 255});
    }
  const TextureImages textures{{3, image}};
  auto shape = coloured(VisualGeometry::Box, {1, 1, 1, 1});
  shape.texture_id = 3;
  const std::vector shapes{shape};
  Camera cam;
  cam.distance = 1.2f;  // the -y face fills most of the view
  RenderedImage out = render(cam.frame(65, 49), {instance_of(shapes)}, nullptr, &textures);
  // Seen from -y the face's u runs along +x and v along +z: top left of the image is the texture's top left.
  EXPECT_TRUE(is_red(pixel(out, 22, 14))) << pixel(out, 22, 14);
  EXPECT_TRUE(is_green(pixel(out, 42, 14))) << pixel(out, 42, 14);
  EXPECT_TRUE(is_blue(pixel(out, 22, 34))) << pixel(out, 22, 34);
  const Pixel white = pixel(out, 42, 34);
  EXPECT_TRUE(white.r > 80 && white.r == white.g && white.g == white.b);
  // The shape colour tints it.
  shape.rgba = {0, 1, 0, 1};
  // The first vector holds its own copy of the shape, so the new colour needs a new vector.
  const std::vector tinted{shape};
  out = render(cam.frame(65, 49), {instance_of(tinted)}, nullptr, &textures);
  EXPECT_TRUE(is_green(pixel(out, 42, 34))) << pixel(out, 42, 34);
  // The red quadrant times a green colour leaves no green. If the colour replaced the texture,
  // this pixel would be green.
  EXPECT_EQ(pixel(out, 22, 14).g, 0);
}

TEST_F(RendererTest, GroundPlaneShowsItsCheckerTextureInMetreSquares) {
  engine::VisualShape ground = coloured(VisualGeometry::Mesh, {1, 1, 1, 1});
  ground.mesh_path = VANTOREL_DATA "/stock/plane.obj";
  ground.texture_path = VANTOREL_DATA "/stock/checker_blue.png";
  const std::vector shapes{ground};
  // Looking straight down onto the middle of a square, white and light blue squares alternate.
  const auto colour_at = [&](float x, float y) {
    Camera cam;
    cam.target = {x, y, 0};
    cam.pitch = -89.9f;
    cam.distance = 3;
    const RenderedImage out = render(cam.frame(65, 49), {instance_of(shapes)});
    EXPECT_NEAR(cam.linear_depth(depth_at(out, 32, 24)), 3, 1e-3);
    return pixel(out, 32, 24);
  };
  // The colour follows the parity of floor(x) + floor(y): 0 + 0 and 1 + 1 are even and white, 1 +
  // 0 and -1 + 0 are odd and blue. The sample at x = -0.5 shows that the pattern continues across
  // the origin and is not mirrored there.
  const Pixel a = colour_at(0.5f, 0.5f), b = colour_at(1.5f, 0.5f), c = colour_at(-0.5f, 0.5f), d = colour_at(1.5f, 1.5f);
  const auto blueish = [](Pixel p) { return p.b > p.r + 20; };
  const auto whiteish = [](Pixel p) { return p.r == p.g && p.g == p.b && p.r > 100; };
  EXPECT_TRUE(whiteish(a)) << a;
  EXPECT_TRUE(blueish(b)) << b;
  EXPECT_TRUE(blueish(c)) << c;
  EXPECT_TRUE(whiteish(d)) << d;
}

TEST_F(RendererTest, MissingMeshOrTextureFileIsSkippedNotFatal) {
  auto mesh = coloured(VisualGeometry::Mesh, {1, 0, 0, 1});
  mesh.mesh_path = "/nonexistent/part.obj";
  auto box = coloured(VisualGeometry::Box, {0, 1, 0, 1});
  box.texture_path = "/nonexistent/texture.png";
  // Both shapes belong to one instance. The mesh is left out, and the box is drawn in its own
  // colour in place of the texture.
  const std::vector shapes{mesh, box};
  const RenderedImage out = render(Camera{}.frame(65, 49), {instance_of(shapes)});
  EXPECT_TRUE(is_green(pixel(out, 32, 24))) << pixel(out, 32, 24);
}

// Unmoved shapes are reused between images of one camera; every change must still show.
TEST_F(RendererTest, ImagesFollowChangesAfterRepeatedIdenticalFrames) {
  struct Change {
    const char* name;
    void (*apply)(std::vector<engine::VisualShape>& shapes, std::vector<engine::VisualInstance>& instances);
    bool (*expect_centre)(Pixel);
  };
  const Change changes[] = {
      {"moved away", [](auto&, auto& inst) { inst[1].X_WL.translation().x() = 5; }, is_blue},
      {"recoloured in place", [](auto& shapes, auto&) { shapes[0].rgba = {0, 1, 0, 1}; }, is_green},
      {"removed", [](auto&, auto& inst) { inst.pop_back(); }, is_blue},
      {"turned translucent", [](auto& shapes, auto&) { shapes[0].rgba = {1, 0, 0, 0}; }, is_blue},
      {"added in front",
       [](auto&, auto& inst) {
         // Static, because the instance is rendered after this lambda has returned and its shapes
         // must still be alive then.
         static const std::vector green{coloured(VisualGeometry::Box, {0, 1, 0, 1})};
         Eigen::Isometry3d in_front = Eigen::Isometry3d::Identity();
         in_front.translation().y() = -0.5;
         inst.push_back(instance_of(green, in_front));
         inst.back().body_id = 2;
       },
       is_green},
  };
  for (const Change& c : changes) {
    // Rebuilt for each change so that no edit leaks into the next case. The renderer is not, so
    // the first red frame of a later case must itself replace what the case before it left.
    std::vector shapes{coloured(VisualGeometry::Box, {1, 0, 0, 1})};
    auto wall = coloured(VisualGeometry::Box, {0, 0, 1, 1});
    wall.box_size = {10, 0.1, 10};
    const std::vector walls{wall};
    Eigen::Isometry3d behind = Eigen::Isometry3d::Identity();
    behind.translation().y() = 2;
    // The order matters: the changes address the cube as inst[1] and remove it with pop_back().
    std::vector<engine::VisualInstance> instances{instance_of(walls, behind), instance_of(shapes)};
    instances[1].body_id = 1;
    // Several equal frames bring the renderer to the point where it reuses unmoved shapes, which
    // is when a stale image could show.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_red(pixel(render(Camera{}.frame(65, 49), instances), 32, 24))) << c.name;
    c.apply(shapes, instances);
    // The frame of the change, the one that saves the layer again, and one drawn from that layer.
    for (int i = 0; i < 3; ++i) {
      const RenderedImage image = render(Camera{}.frame(65, 49), instances);
      EXPECT_TRUE(c.expect_centre(pixel(image, 32, 24))) << c.name << " frame " << i << " " << pixel(image, 32, 24);
    }
  }
}

}  // namespace
}  // namespace vantorel::render
