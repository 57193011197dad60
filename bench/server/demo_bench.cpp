// The example cell's pick-and-place workflow on the real server at 1024x768: how many simulated
// seconds the world runs per wall second while the workflow moves the robot, with no client
// frames and with a client pulling frames continuously, and the wall time of a whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
  bool finished() const { return server->stdout_text().find("Workflow finished.") != std::string::npos; }
};

// Simulated seconds per wall second over the first 15 s of a run.
void BM_SimulatedPerWallSecond(benchmark::State& state) {
  const bool frames = state.range(0) != 0;
  for (auto _ : state) {
    Cell cell;
    const double sim0 = cell.sim_seconds();
    cell.client->command("workflow.start()");
    const auto start = Clock::now();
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
    state.counters["frames_per_s"] = double(pulled) / wall;
  }
}
BENCHMARK(BM_SimulatedPerWallSecond)->Arg(0)->Arg(1)->ArgNames({"frames"})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A whole run, start to "Workflow finished.", with no client frames.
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
