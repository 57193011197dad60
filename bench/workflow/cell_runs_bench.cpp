// How often the shipped cells do their whole job. Each cell runs its own workflow in process with
// seeds first..first+N-1, one physics step per tick, until "Workflow finished." or a limit of
// simulated time, and is scored by where its workpieces end:
//   all_in_target   runs whose every workpiece ended in the target box (fraction)
//   never_ended     runs still going at the limit (count)
//   flung_on_release, slipped_lifting, slipped_carrying, out_of_view, left_in_tray
//                   finished runs with at least one workpiece that ended so (count; a run with
//                   two kinds of failure counts under both)
//   median_sim_s    simulated seconds of the runs that moved everything
//   sim_s_per_wall_s  simulated seconds per wall second over all runs, loading included
//   sim_s_per_cpu_s   the same per second of this process's processor time, which other work on
//                     a shared machine does not change
// Arguments besides the benchmark library's own: --seeds=N (default 100), --first_seed=N (default
// 1), --verbose (one line per failed run on standard error: seed, kind, workpiece and where),
// --echo (the runner's "err" and "sig" lines of every run on standard error), --data=DIR and
// --scenes=DIR (other data and scene folders than the repository's, for instance
// an earlier commit's, to compare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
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

struct Settings {
  int seeds = 100;
  int first_seed = 1;
  bool verbose = false;
  bool echo = false;
  std::string data = VANTOREL_DATA;
  std::string scenes = VANTOREL_SCENES;
};

// Watches the trace lines for the end of a run; with `echo`, writes the runner's "err" and "sig"
// lines to standard error with the simulated time.
class EndWatch : public LogSink {
 public:
  EndWatch(const Scene* const& scene, bool echo) : scene_(scene), echo_(echo) {}
  void line(std::string_view text, Flush) override {
    if (text == "Workflow finished." || text == "Workflow stopped!") ended = true;
    if (echo_ && scene_ && (text.starts_with("sig ") || text.starts_with("err ") || text.starts_with("Workflow"))) {
      std::cerr << "    " << double(scene_->physics_steps()) * scene_->timestep() << " s: " << text << "\n";
    }
  }
  bool ended = false;

 private:
  const Scene* const& scene_;
  bool echo_;
};

struct Footprint {
  Vector3d centre;
  Vector3d half;
  bool contains(const Vector3d& p) const { return ((p - centre).cwiseAbs() - half).maxCoeff() <= 0; }
  bool above(const Vector3d& p) const {
    return ((p - centre).head<2>().cwiseAbs() - half.head<2>()).maxCoeff() <= 0;
  }
};

struct Cell {
  std::string scene;
  std::string source;  // the placer or stacker whose workpieces are counted
  std::string camera;  // the camera that looks for them
  Footprint target;
  Footprint source_area;
  double limit_seconds;
};

enum class Kind { flung_on_release, slipped_lifting, slipped_carrying, out_of_view, left_in_tray };
constexpr const char* kKindNames[] = {"flung_on_release", "slipped_lifting", "slipped_carrying", "out_of_view",
                                      "left_in_tray"};

const std::vector<int>& pieces(SceneObject& source) {
  if (auto* placer = dynamic_cast<Placer*>(&source)) return placer->objs();
  return dynamic_cast<Stacker&>(source).objs();
}

// What happened to one workpiece on the way: first seen at `first_z`, raised clear of where it
// lay, carried over the target.
struct Track {
  double first_z = 0;
  bool lifted = false;
  bool over_target = false;
};

struct Failure {
  Kind kind;
  int body;
  Vector3d where;
};

struct Outcome {
  bool ended = false;
  std::vector<Failure> failures;
  double seconds = 0;
};

class Tracker {
 public:
  Tracker(const Cell& cell, Scene& scene) : cell_(cell), scene_(scene) {}

  void sample(const std::vector<int>& bodies) {
    for (int body : bodies) {
      if (!scene_.engine().has_body(body)) continue;
      const Vector3d p = scene_.engine().get_base_position_and_orientation(body).position;
      auto [it, added] = tracks_.try_emplace(body);
      Track& t = it->second;
      if (added) t.first_z = p.z();
      t.lifted |= p.z() > t.first_z + 0.06;
      t.over_target |= t.lifted && cell_.target.above(p);
    }
  }

  std::vector<Failure> failures(const std::vector<int>& bodies, const Vector3d& eye) const {
    std::vector<Failure> out;
    for (int body : bodies) {
      if (!scene_.engine().has_body(body)) continue;
      const Vector3d p = scene_.engine().get_base_position_and_orientation(body).position;
      if (cell_.target.contains(p)) continue;
      const auto it = tracks_.find(body);
      const Track t = it == tracks_.end() ? Track{} : it->second;
      Kind kind = Kind::left_in_tray;
      if (t.over_target) {
        kind = Kind::flung_on_release;
      } else if (t.lifted) {
        kind = cell_.source_area.above(p) ? Kind::slipped_lifting : Kind::slipped_carrying;
      } else if (scene_.engine().ray_test(eye, p).body_id != body) {
        kind = Kind::out_of_view;
      }
      out.push_back({kind, body, p});
    }
    return out;
  }

 private:
  const Cell& cell_;
  Scene& scene_;
  std::map<int, Track> tracks_;
};

Outcome run(const Cell& cell, const std::string& data, const std::string& scene_path, test::TempDir& work, int seed,
            bool echo) {
  const Scene* watched = nullptr;
  EndWatch log(watched, echo);
  Scene scene(64, 48, data, work.path().string(), &log);
  watched = &scene;
  scene.random().seed(std::uint64_t(seed));
  Viewport viewport(scene);
  SceneFile(scene, viewport).load(scene_path);
  std::ostringstream traces;
  Workflow workflow(scene, traces);
  workflow.start();
  SceneObject& source = *scene.registry().find_by_name(cell.source);
  Tracker tracker(cell, scene);
  const auto limit = static_cast<long long>(cell.limit_seconds / scene.timestep());
  while (!log.ended && scene.physics_steps() < limit) {
    scene.update_for_tick(scene.timestep());
    tracker.sample(pieces(source));
  }
  Outcome out{log.ended, {}, double(scene.physics_steps()) * scene.timestep()};
  const int camera = scene.registry().find_by_name(cell.camera)->id();
  const Vector3d eye = scene.engine().get_base_position_and_orientation(camera).position;
  out.failures = tracker.failures(pieces(source), eye);
  return out;
}

void BM_CellRuns(benchmark::State& state, const Cell& cell, const Settings& settings) {
  test::TempDir work{"vantorel-bench-cell"};
  const std::string data = work.copy_in(settings.data, "data").string();
  const std::string scene_path = work.copy_in(settings.scenes + "/" + cell.scene, cell.scene).string();
  int moved = 0, never_ended = 0;
  int kinds[std::size(kKindNames)] = {};
  std::vector<double> seconds;
  double simulated = 0, wall = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    for (int seed = settings.first_seed; seed < settings.first_seed + settings.seeds; ++seed) {
      const auto start = std::chrono::steady_clock::now();
      const Outcome o = run(cell, data, scene_path, work, seed, settings.echo);
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      simulated += o.seconds;
      bool seen[std::size(kKindNames)] = {};
      for (const Failure& f : o.failures) seen[int(f.kind)] = true;
      for (std::size_t k = 0; k < std::size(kKindNames); ++k) kinds[k] += (o.ended && seen[k]) ? 1 : 0;
      if (!o.ended) {
        ++never_ended;
      } else if (o.failures.empty()) {
        ++moved;
        seconds.push_back(o.seconds);
      }
      if (settings.verbose && (!o.ended || !o.failures.empty())) {
        std::cerr << cell.scene << " seed " << seed << (o.ended ? "" : " never ended") << "\n";
        for (const Failure& f : o.failures) {
          std::cerr << "  " << kKindNames[int(f.kind)] << ": body " << f.body << " at (" << f.where.x() << ", "
                    << f.where.y() << ", " << f.where.z() << ")\n";
        }
      }
    }
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["seeds"] = settings.seeds;
  state.counters["all_in_target"] = double(moved) / settings.seeds;
  state.counters["never_ended"] = never_ended;
  for (std::size_t k = 0; k < std::size(kKindNames); ++k) state.counters[kKindNames[k]] = kinds[k];
  state.counters["median_sim_s"] = seconds.empty() ? 0 : seconds[seconds.size() / 2];
  state.counters["sim_s_per_wall_s"] = wall > 0 ? simulated / wall : 0;
  const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  state.counters["sim_s_per_cpu_s"] = cpu > 0 ? simulated / cpu : 0;
}

const Cell kExample{"example_cell.json",
                    "placer",
                    "camera",
                    {{0.1, -0.24, 0.8}, {0.11, 0.08, 0.05}},
                    {{0.25, 0.1, 0.79}, {0.2, 0.15, 0.04}},
                    120};
const Cell kSuction{"suction_cell.json",
                    "stacker",
                    "camera",
                    {{0.1, -0.3, 0.85}, {0.15, 0.13, 0.1}},
                    {{0.25, 0.1, 0.8}, {0.12, 0.12, 0.05}},
                    120};

// Takes this benchmark's own arguments out of argv; the rest goes to the benchmark library.
Settings take_settings(int& argc, char** argv) {
  Settings s;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto number = [&](std::string_view prefix, int& into) {
      if (arg.substr(0, prefix.size()) != prefix) return false;
      const std::string text(arg.substr(prefix.size()));
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || v < 1 || v > 1000000) {
        std::cerr << "cell_runs_bench: " << prefix << " needs a whole number from 1 to 1000000, not '" << text
                  << "'\n";
        std::exit(2);
      }
      into = int(v);
      return true;
    };
    if (number("--seeds=", s.seeds) || number("--first_seed=", s.first_seed)) continue;
    if (arg.starts_with("--data=")) {
      s.data = arg.substr(7);
      continue;
    }
    if (arg.starts_with("--scenes=")) {
      s.scenes = arg.substr(9);
      continue;
    }
    if (arg == "--echo") {
      s.echo = true;
      continue;
    }
    if (arg == "--verbose") {
      s.verbose = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  return s;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  using namespace vantorel;
  static const Settings settings = take_settings(argc, argv);
  for (const Cell* cell : {&kExample, &kSuction}) {
    const std::string name = "BM_CellRuns/" + cell->scene.substr(0, cell->scene.find('.'));
    benchmark::RegisterBenchmark(name.c_str(), [cell](benchmark::State& s) { BM_CellRuns(s, *cell, settings); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
