// The example cell's pick-and-place workflow on the real server at 1024x768: how many simulated
// seconds the world runs per wall second while the workflow moves the robot, in real time with
// no client frames and with a client pulling frames continuously, and as fast as possible; the
// share of a core the server uses meanwhile and once everything rests; and the wall time of a
// whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "session/stepped_run.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace vantorel::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Cell {
  TempDir files{"vantorel-bench-demo"};
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Client> client;
  Cell() {
    const auto scene = files.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "example_cell.json");
    const auto data = files.copy_in(VANTOREL_DATA, "data");
    server = std::make_unique<ServerProcess>(
        VANTOREL_SERVER_BIN,
        ServerArgs{.width = 1024, .height = 768, .scene_path = scene.string(), .data_dir = data.string(), .tmp_dir = {}});
    client = std::make_unique<Client>(*server);
  }
  double sim_seconds() { return client->json("scene.get_sim_time()").as_record().at("seconds").as_number(); }
  double cpu() { return server->process().cpu_seconds(); }
  double dropped_seconds() {
    return client->json("scene.get_sim_time()").as_record().at("dropped_seconds").as_number();
  }
  bool finished() { return session::read_run_state(client->session()).state == "finished"; }
};

// Simulated seconds per wall second over the first 15 s of a run, and the server's share of a
// core. Arguments: frames pulled (0/1), time scale (1: real time, 0: as fast as possible).
void BM_SimulatedPerWallSecond(benchmark::State& state) {
  const bool frames = state.range(0) != 0;
  for (auto _ : state) {
    Cell cell;
    cell.client->command("scene.set_seed(1)");
    cell.client->command("scene.set_time_scale(" + std::to_string(state.range(1)) + ")");
    const double sim0 = cell.sim_seconds();
    cell.client->command("workflow.start()");
    const auto start = Clock::now();
    const double cpu0 = cell.cpu();
    long pulled = 0;
    while (Clock::now() - start < std::chrono::seconds(15)) {
      if (frames) {
        cell.client->frame("scene.rtt()");
        ++pulled;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double sim = cell.sim_seconds() - sim0;
    state.SetIterationTime(wall);
    state.counters["sim_s_per_wall_s"] = sim / wall;
    state.counters["dropped_s_per_wall_s"] = cell.dropped_seconds() / wall;
    state.counters["server_cpu_share"] = (cell.cpu() - cpu0) / wall;
    state.counters["frames_per_s"] = double(pulled) / wall;
  }
}
BENCHMARK(BM_SimulatedPerWallSecond)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->ArgNames({"frames", "scale"})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The server's share of a core while the cell rests and the client is silent.
void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Cell cell;
    cell.client->command("scene.set_time_scale(0)");  // settle quickly
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cell.client->command("scene.set_time_scale(1)");
    const double cpu0 = cell.cpu();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["server_cpu_share"] = (cell.cpu() - cpu0) / wall;
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A whole run, from its start until the runner says it has finished, with no client frames.
void BM_WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    Cell cell;
    const double sim0 = cell.sim_seconds();
    cell.client->command("workflow.start()");
    const auto start = Clock::now();
    while (!cell.finished() && Clock::now() - start < std::chrono::seconds(180))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["finished"] = cell.finished() ? 1 : 0;
    state.counters["sim_s"] = cell.sim_seconds() - sim0;
  }
}
BENCHMARK(BM_WholeRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel::test
