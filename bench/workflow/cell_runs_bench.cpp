// How often the shipped cells do their whole job. Each cell runs its own workflow in process with
// seeds 1 to N, one physics step per tick, until "Workflow finished." or a limit of simulated
// time, and is scored by where its workpieces end:
//   all_in_target   runs whose every workpiece ended in the target box (fraction)
//   never_ended     runs still going at the limit (fraction)
//   left_behind     runs that finished with a workpiece elsewhere (fraction)
//   median_sim_s    simulated seconds of the runs that moved everything
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "engine/engine.h"
#include "objects/sources/placer.h"
#include "objects/sources/stacker.h"
#include "scene/scene.h"
#include "services/scene_file.h"
#include "services/viewport.h"
#include "services/workflow.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using Eigen::Vector3d;

// Watches the trace lines for the end of a run.
class EndWatch : public LogSink {
 public:
  void line(std::string_view text, Flush) override {
    if (text == "Workflow finished." || text == "Workflow stopped!") ended = true;
  }
  bool ended = false;
};

struct Footprint {
  Vector3d centre;
  Vector3d half;
  bool contains(const Vector3d& p) const { return ((p - centre).cwiseAbs() - half).maxCoeff() <= 0; }
};

struct Cell {
  std::string scene;
  std::string source;  // the placer or stacker whose workpieces are counted
  Footprint target;
  double limit_seconds;
};

const std::vector<int>& pieces(SceneObject& source) {
  if (auto* placer = dynamic_cast<Placer*>(&source)) return placer->objs;
  return dynamic_cast<Stacker&>(source).objs;
}

struct Outcome {
  bool ended = false;
  bool all_in_target = false;
  double seconds = 0;
};

Outcome run(const Cell& cell, const std::string& data, const std::string& scene_path, test::TempDir& work, int seed) {
  EndWatch log;
  Scene scene(64, 48, data, work.path().string(), &log);
  scene.random.seed(std::uint64_t(seed));
  Viewport viewport(scene);
  SceneFile(scene, viewport).load(scene_path);
  std::ostringstream traces;
  Workflow workflow(scene, traces);
  workflow.start();
  const auto limit = static_cast<long long>(cell.limit_seconds / scene.timestep);
  while (!log.ended && scene.physics_steps() < limit) scene.update_for_tick(scene.timestep);
  Outcome out{log.ended, true, double(scene.physics_steps()) * scene.timestep};
  for (int body : pieces(*scene.registry.find_by_name(cell.source)))
    out.all_in_target &= cell.target.contains(scene.engine().get_base_position_and_orientation(body).position);
  return out;
}

void BM_CellRuns(benchmark::State& state, const Cell& cell) {
  const int seeds = static_cast<int>(state.range(0));
  test::TempDir work{"vantorel-bench-cell"};
  const std::string data = work.copy_in(VANTOREL_DATA, "data").string();
  const std::string scene_path = work.copy_in(std::string(VANTOREL_SCENES) + "/" + cell.scene, cell.scene).string();
  int moved = 0, never_ended = 0, left_behind = 0;
  std::vector<double> seconds;
  for (auto _ : state) {
    for (int seed = 1; seed <= seeds; ++seed) {
      const Outcome o = run(cell, data, scene_path, work, seed);
      if (!o.ended) {
        ++never_ended;
      } else if (o.all_in_target) {
        ++moved;
        seconds.push_back(o.seconds);
      } else {
        ++left_behind;
      }
    }
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["all_in_target"] = double(moved) / seeds;
  state.counters["never_ended"] = double(never_ended) / seeds;
  state.counters["left_behind"] = double(left_behind) / seeds;
  state.counters["median_sim_s"] = seconds.empty() ? 0 : seconds[seconds.size() / 2];
}

const Cell kExample{"example_cell.json", "placer", {{0.1, -0.24, 0.8}, {0.11, 0.08, 0.05}}, 120};
const Cell kSuction{"suction_cell.json", "stacker", {{0.1, -0.3, 0.85}, {0.15, 0.13, 0.1}}, 120};

BENCHMARK_CAPTURE(BM_CellRuns, example_cell, kExample)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CellRuns, suction_cell, kSuction)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel
