// vantorel-sweep on the example cell's baseline, through the real tool and servers:
//   BM_LocalSweep       runs_per_hour with --jobs 2, and sim_s_per_wall_s_per_job: simulated
//                       seconds (the cycles and the settle time) per wall second per job
//   BM_SlurmOverhead    the same sweep locally and under Slurm (--slurm, one array task per run),
//                       wall seconds of each and the difference. Needs a running Slurm: start
//                       scripts/slurm-local and export the SLURM_CONF it prints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct SweepTime {
  double wall_s = 0;
  double sim_s = 0;
  int runs = 0;
};

SweepTime sweep(const fs::path& out, int seeds, std::vector<std::string> extra) {
  std::vector<std::string> args{std::string(VANTOREL_SCENES) + "/example_cell.sweep.json", "--variant", "baseline",
                                "--seeds", "1-" + std::to_string(seeds), "--out", out.string(), "--server",
                                VANTOREL_SERVER_BIN};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto start = Clock::now();
  test::Process tool(VANTOREL_SWEEP_BIN, args, out.parent_path());
  const auto status = tool.wait_exit(test::Millis(4 * 3600 * 1000));
  SweepTime t;
  t.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) throw std::runtime_error("vantorel-sweep failed: " + tool.stderr_text());
  std::ifstream lines(out / "runs.jsonl");
  for (std::string line; std::getline(lines, line);) {
    const Value cycle = parse_json(line).as_record().at("cycle_time");
    t.sim_s += (cycle.is_none() ? 0 : cycle.as_number()) + 1.0;  // the sweep file's settle time
    ++t.runs;
  }
  return t;
}

void BM_LocalSweep(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(1));
  test::TempDir dir{"vantorel-bench-sweep"};
  SweepTime t;
  for (auto _ : state) t = sweep(dir.path() / "out", static_cast<int>(state.range(0)), {"--jobs", std::to_string(jobs)});
  state.counters["runs_per_hour"] = t.runs / t.wall_s * 3600;
  state.counters["sim_s_per_wall_s_per_job"] = t.sim_s / t.wall_s / jobs;
}

void BM_SlurmOverhead(benchmark::State& state) {
  if (!std::getenv("SLURM_CONF")) {
    state.SkipWithError("no SLURM_CONF: start scripts/slurm-local and export the line it prints");
    return;
  }
  const int seeds = static_cast<int>(state.range(0));
  test::TempDir dir{"vantorel-bench-slurm"};
  SweepTime local, slurm;
  for (auto _ : state) {
    local = sweep(dir.path() / "local", seeds, {"--jobs", "2"});
    slurm = sweep(dir.path() / "slurm", seeds, {"--slurm"});
  }
  state.counters["local_s"] = local.wall_s;
  state.counters["slurm_s"] = slurm.wall_s;
  state.counters["overhead_s"] = slurm.wall_s - local.wall_s;
  state.counters["overhead_per_run_s"] = (slurm.wall_s - local.wall_s) / seeds;
}

BENCHMARK(BM_LocalSweep)->Args({10, 2})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SlurmOverhead)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vantorel
