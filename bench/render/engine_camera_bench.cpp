// Camera images through the engine: the work cell loaded from the data directory's URDFs (ground,
// table, tray, six-joint arm, 50 bricks), visual instances gathered and the image read back.
#include <cmath>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include "engine/engine.h"

namespace vantorel {
namespace {

constexpr int kWidth = 1024, kHeight = 768;


void load_cell(engine::Engine& e) {
  const std::string data = VANTOREL_DATA;
  e.load_urdf(data + "/stock/plane.urdf");
  e.load_urdf(data + "/stock/table/table.urdf", {0, 0, 0}, engine::Quat::Identity(), true);
  e.load_urdf(data + "/stock/tray/tray.urdf", {0.25, 0.1, 0.75}, engine::Quat::Identity(), true);
  e.load_urdf(data + "/robots/cobot6/cobot6.urdf", {-0.4, 0, 0.75}, engine::Quat::Identity(), true);
  for (int i = 0; i < 50; ++i)
    e.load_urdf(data + "/workpieces/lego/lego.urdf", {0.1 + 0.035 * (i % 8), -0.1 + 0.035 * (i / 8), 0.76},
                engine::Quat(Eigen::AngleAxisd(0.3 * i, Eigen::Vector3d::UnitZ())), true);
  e.reset_debug_visualizer_camera(2.2, 50, -35, {0, 0, 0.75});
}

// Argument: 1 turns the arm's first joint between images.
void BM_EngineCameraImage(benchmark::State& state) {
  engine::Engine engine(engine::parse_engine_options("--width=1024 --height=768 --headless"));
  load_cell(engine);
  const int arm = 3;
  const engine::CameraImage first = engine.get_camera_image(kWidth, kHeight);  // context, meshes and textures
  // To look at what is measured: VANTOREL_BENCH_PNG=cell.png
  if (const char* png = std::getenv("VANTOREL_BENCH_PNG"))
    stbi_write_png(png, kWidth, kHeight, 4, first.rgba.data(), kWidth * 4);
  double angle = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) engine.reset_joint_state(arm, 0, angle += 0.01);
    const engine::CameraImage image = engine.get_camera_image(kWidth, kHeight);
    benchmark::DoNotOptimize(image.rgba.data());
  }
}
BENCHMARK(BM_EngineCameraImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorel
