// How often the shipped cells do their whole job. Each cell runs its own workflow in process with
// seeds first..first+N-1, one physics step per tick, until the runner's state (workflow.get_state())
// is no longer "running" or the limit of simulated time is reached. The cell's sweep file
// (scenes/<cell>.sweep.json) gives the limit, the workpieces and the goal box, and a run is scored
// as the sweep scores it (session/cell_score.h):
//   all_in_target   runs that finished with every workpiece in the goal box (fraction)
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
// --scenes=DIR (another data folder than the sweep file's, and other scene and sweep files than
// the repository's, for instance an earlier commit's, to compare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "session/cell_score.h"
#include "session/run_tool.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using Eigen::Vector3d;

struct Settings {
  int seeds = 100;
  int first_seed = 1;
  bool verbose = false;
  bool echo = false;
  std::string data;  // empty: the sweep file's
  std::string scenes = VANTOREL_SCENES;
};

// With `echo`, writes the runner's "err" and "sig" lines to standard error with the simulated
// time; nothing else.
class Echo : public LogSink {
 public:
  Echo(const Scene* const& scene, bool echo) : scene_(scene), echo_(echo) {}
  void line(std::string_view text, Flush) override {
    if (echo_ && scene_ && (text.starts_with("sig ") || text.starts_with("err ") || text.starts_with("Workflow"))) {
      std::cerr << "    " << double(scene_->physics_steps()) * scene_->timestep() << " s: " << text << "\n";
    }
  }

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

// What the sweep file does not say: which camera looks for the workpieces, and where they lie
// before they are picked (for telling how a run failed).
struct Cell {
  std::string sweep_file;  // in the scenes folder
  std::string camera;
  Footprint source_area;
};

// A cell as its sweep file gives it.
struct CellRun {
  const Cell& cell;
  session::SweepFile sweep;
  Footprint target;
};

Footprint footprint_of(const session::Goal& goal) {
  return {Vector3d(goal.center[0], goal.center[1], goal.center[2]),
          Vector3d(goal.size[0], goal.size[1], goal.size[2]) / 2};
}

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
  std::string state;  // the runner's ("finished", "stopped"), or "time limit"
  std::vector<session::WorkpieceEnd> workpieces;
  std::vector<Failure> failures;
  double seconds = 0;
  bool ended() const { return state != "time limit"; }
};

class Tracker {
 public:
  Tracker(const CellRun& cell, Scene& scene) : cell_(cell), scene_(scene) {}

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
        kind = cell_.cell.source_area.above(p) ? Kind::slipped_lifting : Kind::slipped_carrying;
      } else if (scene_.engine().ray_test(eye, p).body_id != body) {
        kind = Kind::out_of_view;
      }
      out.push_back({kind, body, p});
    }
    return out;
  }

 private:
  const CellRun& cell_;
  Scene& scene_;
  std::map<int, Track> tracks_;
};

// The bodies spawned by the sweep file's sources.
std::vector<int> source_bodies(const CellRun& cell, Scene& scene) {
  std::vector<int> bodies;
  for (const std::string& name : cell.sweep.workpieces.sources) {
    const std::vector<int>& spawned = pieces(*scene.registry().find_by_name(name));
    bodies.insert(bodies.end(), spawned.begin(), spawned.end());
  }
  return bodies;
}

// Where the followed workpieces ended, named and scored as the sweep does.
std::vector<session::WorkpieceEnd> workpiece_ends(const CellRun& cell, Scene& scene) {
  std::vector<session::WorkpieceEnd> ends;
  const auto add = [&](std::string name, int body) {
    Value pose;
    if (scene.engine().has_body(body)) {
      const Vector3d p = scene.engine().get_base_position_and_orientation(body).position;
      pose = Value::list({p.x(), p.y(), p.z()});
    }
    ends.push_back(session::workpiece_end(std::move(name), pose, cell.sweep.goal));
  };
  for (const std::string& source : cell.sweep.workpieces.sources) {
    const std::vector<int>& spawned = pieces(*scene.registry().find_by_name(source));
    for (std::size_t i = 0; i < spawned.size(); ++i) add(source + "[" + std::to_string(i) + "]", spawned[i]);
  }
  for (const std::string& object : cell.sweep.workpieces.objects) add(object, scene.registry().find_by_name(object)->id());
  return ends;
}

std::string run_state(const Workflow& workflow) { return workflow.get_state().as_record().at("state").as_string(); }

Outcome run(const CellRun& cell, const std::string& data, const std::string& scene_path, test::TempDir& work, int seed,
            bool echo) {
  const Scene* watched = nullptr;
  Echo log(watched, echo);
  Scene scene(64, 48, data, work.path().string(), &log);
  watched = &scene;
  scene.random().seed(std::uint64_t(seed));
  Viewport viewport(scene);
  SceneFile(scene, viewport).load(scene_path);
  std::ostringstream traces;
  Workflow workflow(scene, traces);
  workflow.start();
  Tracker tracker(cell, scene);
  const auto limit = static_cast<long long>(cell.sweep.limit / scene.timestep());
  std::string state = run_state(workflow);
  while (state == "running" && scene.physics_steps() < limit) {
    scene.update_for_tick(scene.timestep());
    tracker.sample(source_bodies(cell, scene));
    state = run_state(workflow);
  }
  Outcome out{state == "running" ? "time limit" : state, workpiece_ends(cell, scene), {},
              double(scene.physics_steps()) * scene.timestep()};
  const int camera = scene.registry().find_by_name(cell.cell.camera)->id();
  const Vector3d eye = scene.engine().get_base_position_and_orientation(camera).position;
  out.failures = tracker.failures(source_bodies(cell, scene), eye);
  return out;
}

void BM_CellRuns(benchmark::State& state, const Cell& cell_setup, const Settings& settings) {
  test::TempDir work{"vantorel-bench-cell"};
  const CellRun cell = [&] {
    session::SweepFile sweep = session::load_sweep_file(settings.scenes + "/" + cell_setup.sweep_file);
    const Footprint target = footprint_of(sweep.goal);
    return CellRun{cell_setup, std::move(sweep), target};
  }();
  const std::string data = work.copy_in(settings.data.empty() ? cell.sweep.data : std::filesystem::path(settings.data), "data").string();
  const std::string scene_name = cell.sweep.scene.filename().string();
  const std::string scene_path = work.copy_in(cell.sweep.scene, scene_name).string();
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
      for (std::size_t k = 0; k < std::size(kKindNames); ++k) kinds[k] += (o.ended() && seen[k]) ? 1 : 0;
      const bool success = session::run_succeeded(o.state, o.workpieces);
      never_ended += o.ended() ? 0 : 1;
      if (success) {
        ++moved;
        seconds.push_back(o.seconds);
      }
      if (settings.verbose && !success) {
        std::cerr << scene_name << " seed " << seed << " " << o.state << "\n";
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

const Cell kExample{"example_cell.sweep.json", "camera", {{0.25, 0.1, 0.79}, {0.2, 0.15, 0.04}}};
const Cell kSuction{"suction_cell.sweep.json", "camera", {{0.25, 0.1, 0.8}, {0.12, 0.12, 0.05}}};

// Takes this benchmark's own arguments out of argv; the rest goes to the benchmark library.
Settings take_settings(int& argc, char** argv) {
  using session::Option;
  const session::Wording wording{.verb = "needs", .whole = "a whole number", .size = "WxH", .joiner = "not",
                                 .unknown = "unknown option", .unknown_hint = ""};
  const session::OptionTable table({Option::whole("--seeds", "N", 1, 1'000'000).fallback("100"),
                                    Option::whole("--first_seed", "N", 1, 1'000'000).fallback("1"),
                                    Option::text("--data", "DIR"), Option::text("--scenes", "DIR"),
                                    Option::flag("--echo"), Option::flag("--verbose")},
                                   wording, {.option_prefix = "--", .positional = true, .joined = true});
  std::vector<std::string> rest(argv + 1, argv + argc);
  const session::Arguments a = table.take(rest);
  Settings s;
  s.seeds = int(a.whole("--seeds"));
  s.first_seed = int(a.whole("--first_seed"));
  if (a.has("--data")) s.data = a.text("--data");
  if (a.has("--scenes")) s.scenes = a.text("--scenes");
  s.echo = a.flag("--echo");
  s.verbose = a.flag("--verbose");
  // The arguments left, in their order, as argv's own strings.
  const int given = argc;
  argc = 1;
  std::size_t next = 0;
  for (int i = 1; i < given && next < rest.size(); ++i) {
    if (rest[next] == argv[i]) argv[argc++] = argv[i], ++next;
  }
  return s;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  using namespace vantorel;
  static Settings settings;
  const int taken = session::run_guarded({"cell_runs_bench", "", false}, [&] {
    settings = take_settings(argc, argv);
    return 0;
  });
  if (taken != 0) return taken;
  for (const Cell* cell : {&kExample, &kSuction}) {
    const std::string name = "BM_CellRuns/" + cell->sweep_file.substr(0, cell->sweep_file.find('.'));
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
