// One long run: the example cell's workflow looped (start, run to its end, stop, start again) on
// the real server at 1024x768 while a client pulls frames without pause. Resident memory is sampled
// every 10 s; a flat run keeps the last samples within 10 % of the first minute's.
// The run lasts --soak_seconds (600 by default; the argument is read by main below).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "session/run_tool.h"
#include "session/stepped_run.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace vantorel::test {
namespace {

using Clock = std::chrono::steady_clock;

long soak_seconds = 600;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmRSS:") return status >> value, value;
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

void BM_LoopedWorkflowWithFrames(benchmark::State& state) {
  for (auto _ : state) {
    TempDir files{"vantorel-bench-soak"};
    const auto scene = files.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "example_cell.json");
    const auto data = files.copy_in(VANTOREL_DATA, "data");
    ServerProcess server(VANTOREL_SERVER_BIN, ServerArgs{.width = 1024, .height = 768, .scene_path = scene.string(),
                                                         .data_dir = data.string(), .tmp_dir = {}});
    Client client(server);
    const pid_t pid = server.process().pid();
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    client.command("workflow.start()");
    std::size_t ended = 0, frames = 0;
    long first_minute = 0, last = 0, peak = 0;
    double next_sample = 10;
    while (elapsed() < double(soak_seconds)) {
      client.frame("scene.rtt()");
      ++frames;
      const std::string run = session::read_run_state(client.session()).state;
      if (run == "finished" || run == "stopped") {  // the run is over: restore the cell and run it again
        ++ended;
        client.command("workflow.stop()");
        client.command("workflow.start()");
      }
      if (elapsed() >= next_sample) {
        next_sample += 10;
        last = resident_kib(pid);
        peak = std::max(peak, last);
        if (elapsed() <= 60) first_minute = std::max(first_minute, last);
      }
    }
    state.SetIterationTime(elapsed());
    state.counters["runs_ended"] = double(ended);
    state.counters["frames"] = double(frames);
    state.counters["rss_first_minute_mib"] = double(first_minute) / 1024;
    state.counters["rss_last_mib"] = double(last) / 1024;
    state.counters["rss_peak_mib"] = double(peak) / 1024;
    state.counters["growth_percent"] = first_minute > 0 ? 100.0 * double(last - first_minute) / double(first_minute) : 0;
  }
}
BENCHMARK(BM_LoopedWorkflowWithFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel::test

int main(int argc, char** argv) {
  using vantorel::session::Option;
  const vantorel::session::OptionTable table({Option::whole("--soak_seconds", "S", 1).fallback("600")}, {},
                                             {.option_prefix = "--", .positional = true, .joined = true});
  const int taken = vantorel::session::run_guarded({"soak_bench", "", false}, [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    vantorel::test::soak_seconds = long(table.take(args).whole("--soak_seconds"));
    return 0;
  });
  if (taken != 0) return taken;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
