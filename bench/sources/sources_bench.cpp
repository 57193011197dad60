// Packing the stacker's 50 boxes, and physics steps with 100 bricks in a tray beside a robot.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "objects/sources/bin_packing.h"
#include "scene/scene.h"

namespace vantorel {
namespace {

std::vector<packing::Item> stacker_items(RandomSource& random) {
  std::vector<packing::Item> items;
  for (int i = 0; i < 50; ++i) {
    const double w = 0.1 + (static_cast<double>(random.uniform(-20, 20)) / 100) * 0.1;
    const double h = 0.1 + (static_cast<double>(random.uniform(-20, 20)) / 100) * 0.1;
    items.push_back({"item" + std::to_string(i), w, h, 0.05, 0.1});
  }
  return items;
}

void BM_PackDefaultStacker(benchmark::State& state) {
  RandomSource random(1);
  const packing::Container container{"large-box", 0.3, 0.3, 0.3, 70};
  const std::vector<packing::Item> items = stacker_items(random);
  std::size_t placed = 0;
  for (auto _ : state) {
    const packing::Packing result = packing::pack(container, items, true);
    placed = result.placed.size();
    benchmark::DoNotOptimize(placed);
  }
  state.counters["placed"] = static_cast<double>(placed);
}
BENCHMARK(BM_PackDefaultStacker)->Unit(benchmark::kMillisecond);

const std::string data = VANTOREL_DATA;

// A robot at the origin and a tray beside it, its floor 0.4 x 0.3 m around (0.5, 0, 0).
struct Cell {
  Scene scene{64, 48, data};
  std::vector<int> bricks;

  Cell() {
    engine::Engine& e = scene.engine();
    e.load_urdf(data + "/robots/cobot6/cobot6.urdf", {0, 0, 0}, Eigen::Quaterniond::Identity(), true);
    e.load_urdf(data + "/stock/tray/tray.urdf", {0.5, 0, 0}, Eigen::Quaterniond::Identity(), true);
  }
  // 100 bricks in a 10 x 10 grid over the tray, `height` above the ground.
  void drop(double height) {
    engine::Engine& e = scene.engine();
    for (int b : bricks) e.remove_body(b);
    bricks.clear();
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 10; ++j) {
        bricks.push_back(e.load_urdf(data + "/workpieces/lego/lego.urdf",
                                     {0.5 - 0.15 + 0.033 * i, -0.11 + 0.024 * j, height + 0.01 * ((i + j) % 3)}));
      }
    }
  }
};

void BM_StepBricksResting(benchmark::State& state) {
  Cell cell;
  cell.drop(0.03);
  for (int i = 0; i < 900; ++i) cell.scene.engine().step_simulation();
  for (auto _ : state) cell.scene.engine().step_simulation();
}
BENCHMARK(BM_StepBricksResting)->Unit(benchmark::kMicrosecond);

// The first 60 steps after the bricks are let go 0.3 m above the tray.
void BM_StepBricksFalling(benchmark::State& state) {
  Cell cell;
  int step = 0;
  for (auto _ : state) {
    if (step++ % 60 == 0) {
      state.PauseTiming();
      cell.drop(0.3);
      state.ResumeTiming();
    }
    cell.scene.engine().step_simulation();
  }
}
BENCHMARK(BM_StepBricksFalling)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorel
