// Viewport frames of the example cell against reference images, through the renderer's reuse paths:
// still frames, a turning view, a moved object, a body added and removed, a preset view.
// Off the ground, as golden-image tests of graphics libraries do, a pixel may differ by a few
// levels (rounding and blending of another driver), a few pixels may differ by more (an edge
// rasterised one pixel over), and the mean difference stays small; a missing, moved or
// recoloured body changes far more pixels (the cube added below alone changes about 100 of the
// some 4000 pixels off the ground, and the mean by more than 1 level). The ground may differ by its texture sampling only:
// where filtering blended the two squares' colours, nearest sampling shows one of them, so a
// ground pixel may be off by up to half the squares' contrast (about 60 levels), and little on
// average; swapped or misplaced squares are off by the whole contrast.
//
// VANTOREL_WRITE_FRAME_REFERENCES=<dir> writes the references instead of comparing.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "engine/engine.h"
#include "support/temp_dir.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "services/editor.h"
#include "services/scene_service.h"

namespace vantorel {
namespace {

constexpr int kWidth = 320, kHeight = 240;

// Off the ground: the largest channel difference a pixel may have and still count as the same,
// the share of pixels that may differ by more, and the largest mean difference.
constexpr int kPixelTolerance = 8;
constexpr double kDifferentShare = 0.01;
constexpr double kMeanTolerance = 0.5;

std::string reference_path(const std::string& name) {
  return std::string(VANTOREL_FIXTURES) + "/frames/" + name + ".png";
}

struct Rgb {
  std::string pixels;  // kWidth * kHeight * 3
};

// Ground pixels: those whose depth puts them on the plane z = 0, within what depth resolves there.
std::vector<bool> ground_mask(engine::Engine& engine) {
  const engine::CameraImage image = engine.get_camera_image(kWidth, kHeight);
  const engine::VisualizerCameraInfo camera = engine.get_debug_visualizer_camera();
  const Eigen::Matrix4d clip_from_world =
      (engine::to_eigen(camera.projection) * engine::to_eigen(camera.view)).cast<double>();
  const Eigen::Matrix4d world_from_clip = clip_from_world.inverse();
  const Eigen::Matrix4d view = engine::to_eigen(camera.view).cast<double>();
  const Eigen::Vector3d eye = -view.topLeftCorner<3, 3>().transpose() * view.block<3, 1>(0, 3);
  std::vector<bool> ground(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = std::size_t(y) * kWidth + std::size_t(x);
      const Eigen::Vector4d ndc(2 * (x + 0.5) / kWidth - 1, 1 - 2 * (y + 0.5) / kHeight, 2 * image.depth[i] - 1, 1);
      const Eigen::Vector4d h = world_from_clip * ndc;
      const Eigen::Vector3d world = h.head<3>() / h.w();
      ground[i] = image.depth[i] < 1 && std::abs(world.z()) < 0.01 + 1e-3 * (world - eye).squaredNorm();
    }
  return ground;
}

class FrameReference : public ::testing::Test {
 protected:
  FrameReference() {
    const auto scene_file = files.copy_in(std::string(VANTOREL_FIXTURES) + "/frames/example_cell.json", "example_cell.json");
    scene = std::make_unique<Scene>(kWidth, kHeight, files.copy_in(VANTOREL_DATA, "data").string(),
                                    files.path().string());
    service = std::make_unique<SceneService>(*scene);
    service->file().load(scene_file.string());
    editor = std::make_unique<Editor>(*scene, traces);
  }

  Rgb frame() {
    const Value reply = service->viewport().rtt();
    const std::string& rgba = reply.as_tuple().at(0).as_bytes();
    EXPECT_EQ(rgba.size(), std::size_t(kWidth) * kHeight * 4);
    Rgb out;
    out.pixels.reserve(std::size_t(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) out.pixels.append(rgba, i, 3);
    return out;
  }

  // Compares `frames` renders in a row with the reference `name` (or writes it).
  void expect_frames(const std::string& name, int frames = 3) {
    for (int i = 0; i < frames; ++i) {
      const Rgb image = frame();
      if (const char* dir = std::getenv("VANTOREL_WRITE_FRAME_REFERENCES")) {
        if (i == 0)
          stbi_write_png((std::string(dir) + "/" + name + ".png").c_str(), kWidth, kHeight, 3, image.pixels.data(),
                         kWidth * 3);
        continue;
      }
      compare(name, image, i);
    }
  }

  void compare(const std::string& name, const Rgb& image, int index) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load(reference_path(name).c_str(), &w, &h, &channels, 3);
    ASSERT_NE(data, nullptr) << "cannot read " << reference_path(name);
    const std::string reference(reinterpret_cast<const char*>(data), std::size_t(w) * h * 3);
    stbi_image_free(data);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    const std::vector<bool> ground = ground_mask(scene->engine());
    int other_pixels = 0, other_differences = 0, ground_pixels = 0, ground_worst = 0;
    double other_error = 0, ground_error = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < ground.size(); ++i) {
      int worst = 0;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(std::uint8_t(image.pixels[3 * i + c])) -
                                         int(std::uint8_t(reference[3 * i + c]))));
      if (ground[i]) {
        ++ground_pixels;
        ground_error += worst;
        ground_worst = std::max(ground_worst, worst);
        continue;
      }
      ++other_pixels;
      other_error += worst;
      if (worst > kPixelTolerance && other_differences++ == 0)
        first << " first at (" << i % kWidth << ", " << i / kWidth << ") by " << worst;
    }
    ASSERT_GT(other_pixels, 0) << name;
    EXPECT_LE(other_differences, kDifferentShare * other_pixels) << name << " frame " << index << first.str();
    EXPECT_LT(other_error / other_pixels, kMeanTolerance) << name << " frame " << index;
    ASSERT_GT(ground_pixels, 0) << name;
    EXPECT_LT(ground_error / ground_pixels, 3.0) << name << " frame " << index;
    EXPECT_LE(ground_worst, 32) << name << " frame " << index;
  }

  test::TempDir files{"vantorel-frames"};
  std::ostringstream traces;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<SceneService> service;
  std::unique_ptr<Editor> editor;
};

TEST_F(FrameReference, ExampleCellLooksAsBeforeThroughEveryReusePath) {
  expect_frames("loaded");
  for (int i = 0; i < 5; ++i) {
    service->viewport().rotate(1, 0.5);
    expect_frames("turned_" + std::to_string(i), 1);
  }
  expect_frames("turned_4");
  editor->move("block", Value::list({0.3, 0.2, 0.9}));
  expect_frames("moved");
  const Value added = editor->add("Cube", Value("objects/cube/cube.urdf"), Value::list({0.0, 0.1, 1.0}),
                                  Value::list({0.0, 0.0, 0.4}), Value::list({1, 1, 1}),
                                  Value(Record{{"size", Value::list({0.1, 0.1, 0.1})}}));
  expect_frames("added");
  editor->remove(added.as_record().at("name").as_string());
  expect_frames("moved");
  service->viewport().set_view(0, -89);
  service->viewport().zoom(0.6);
  expect_frames("top");
}

}  // namespace
}  // namespace vantorel
