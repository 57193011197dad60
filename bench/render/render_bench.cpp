// One 1024x768 camera image of a work cell, colour and depth read back, through the visualizer camera.
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "engine/debug_items.h"
#include "engine/render/point_splat.h"
#include "engine/render/renderer.h"
#include "engine/visualizer_camera.h"

namespace vantorel {
namespace {

constexpr int kWidth = 1024, kHeight = 768;

render::Renderer& shared_renderer() {
  static render::Renderer renderer;  // one context for all benchmarks of this process
  return renderer;
}

render::Frame cell_frame(const bench::WorkCell& cell, const engine::DebugItems* debug) {
  engine::VisualizerCamera camera(kWidth, kHeight);
  camera.reset(2.2f, 50, -35, {0, 0, 0.75f});
  render::Frame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.view = camera.view_matrix();
  frame.projection = camera.projection_matrix();
  frame.instances = cell.instances();
  frame.debug = debug;
  return frame;
}

// A point cloud over the table, like a real camera's frame drawn as point sets of 10000.
void add_cloud(engine::DebugItems& debug, int points) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int start = 0; start < points; start += 10000) {
    std::vector<Eigen::Vector3f> positions;
    std::vector<engine::Rgb> colours;
    for (int i = start; i < std::min(points, start + 10000); ++i) {
      const float x = u(rng), y = u(rng) * 0.7f;
      positions.emplace_back(x, y, 0.76f + 0.02f * std::sin(20 * x));
      colours.push_back({0.5f + x, 0.5f - y, 0.4f});
    }
    debug.add_points(std::move(positions), std::move(colours), 1, 0);
  }
}

enum Motion { kNothingMoves = 0, kArmMoves = 1, kEverythingMoves = 2 };

// Arguments: points in the debug point cloud; what moves between images.
void BM_CameraImage(benchmark::State& state) {
  bench::WorkCell cell(50);
  engine::DebugItems debug;
  if (state.range(0) > 0) add_cloud(debug, int(state.range(0)));
  render::Renderer& renderer = shared_renderer();
  render::RenderedImage image;
  renderer.render(cell_frame(cell, &debug), image);  // loads meshes and textures once
  double sign = 1;
  for (auto _ : state) {
    if (state.range(1) == kArmMoves) cell.turn_arm(0.01);
    if (state.range(1) == kEverythingMoves) cell.shift_all(1e-3 * (sign = -sign));
    renderer.render(cell_frame(cell, &debug), image);
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.SetLabel(renderer.description());
}
BENCHMARK(BM_CameraImage)
    ->ArgsProduct({{0, 100000}, {kNothingMoves, kArmMoves, kEverythingMoves}})
    ->ArgNames({"points", "motion"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Parts of the uncached cost (every body nudged between images, so nothing is reused):
// 0 = clear and read back only, 1 = ground alone, 2 = the cell without ground, 3 = ground alone
// without its texture.
void BM_CameraImagePart(benchmark::State& state) {
  render::Renderer& renderer = shared_renderer();
  const int part = int(state.range(0));
  bench::WorkCell cell(part == 2 ? 50 : 0, part != 2, part != 3);
  render::RenderedImage image;
  double sign = 1;
  for (auto _ : state) {
    cell.shift_all(1e-3 * (sign = -sign));
    render::Frame frame = cell_frame(cell, nullptr);
    if (part == 0) frame.instances = {};
    if (part == 1 || part == 3) frame.instances = frame.instances.first(1);
    renderer.render(frame, image);
    benchmark::DoNotOptimize(image.rgba.data());
  }
}
BENCHMARK(BM_CameraImagePart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The CPU point splat alone.
void BM_PointSplat(benchmark::State& state) {
  engine::DebugItems debug;
  add_cloud(debug, int(state.range(0)));
  const bench::WorkCell cell(0);
  const render::Frame frame = cell_frame(cell, nullptr);
  const Eigen::Matrix4f vp = engine::to_eigen(frame.projection) * engine::to_eigen(frame.view);
  std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
  std::vector<float> depth(std::size_t(kWidth) * kHeight, 1.0f);
  for (auto _ : state) {
    render::splat_points(debug.point_sets(), vp, kWidth, kHeight, rgba.data(), depth.data());
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_PointSplat)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
