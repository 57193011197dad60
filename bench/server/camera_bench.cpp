// The cameras as a client sees them, on the example cell at 1024x768: a simulated camera's
// rtt() from request to last byte, and a real camera's capture of a 1280x720 frame from the
// example camera source, the drawing of its cloud at the next step, and the next viewport frame
// that shows it.
//
// VANTOREL_BENCH_SERVER=<binary> runs another build of the server (for instance an older one, to
// compare in the same session).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace vantorel::test {
namespace {

struct Cell {
  TempDir files{"vantorel-camera-bench"};
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Client> client;
  std::unique_ptr<Process> source;

  Cell() {
    const auto scene = files.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "example_cell.json");
    const auto data = files.copy_in(VANTOREL_DATA, "data");
    const char* binary = std::getenv("VANTOREL_BENCH_SERVER");
    server = std::make_unique<ServerProcess>(
        binary != nullptr ? binary : VANTOREL_SERVER_BIN,
        ServerArgs{.width = 1024, .height = 768, .scene_path = scene.string(), .data_dir = data.string(), .tmp_dir = {}});
    client = std::make_unique<Client>(*server);
    client->json("editor.add('Camera3D', 'stock/camera/sim_camera.urdf', [0, 0, 1.5], [0, 0, 0], [1, 1, 1], {'name': 'sim'})");
    client->json(
        "editor.add('Camera3DReal', 'stock/camera/real_camera.urdf', [0, 0, 1.5], [3.141592653589793, 0, 0], [1, 1, 1], "
        "{'name': 'real'})");
    source = std::make_unique<Process>(
        VANTOREL_CAMERA_SOURCE_BIN,
        std::vector<std::string>{(server->work_dir() / "tmp" / "real.sock").string(), "--pattern", "1280x720@0.8"},
        files.path());
    if (!source->wait_stdout_contains("Listening on", Millis(20'000)))
      throw std::runtime_error("the camera source did not start: " + source->stderr_text());
  }
  ~Cell() {
    client.reset();
    server->wait_exit(Millis(10'000));
  }
};

Cell& cell() {
  static Cell c;
  return c;
}

void BM_SimulatedCameraRtt(benchmark::State& state) {
  Client& client = *cell().client;
  for (auto _ : state) {
    const client::Reply reply = client.call("scene.active_objs_by_name['sim'].rtt()");
    if (reply.buffers.size() != 2 || reply.buffers[0].size() + reply.buffers[1].size() != 6'291'456)
      state.SkipWithError("rtt() did not answer two 1024x768 buffers");
  }
}
BENCHMARK(BM_SimulatedCameraRtt)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The same calls read into one reply kept across them, as a client showing a series of frames
// does: the client then spends no time on fresh megabytes, and what is left is the server and
// the socket.
void BM_SimulatedCameraRttReusedReply(benchmark::State& state) {
  Client& client = *cell().client;
  client::Reply reply;
  for (auto _ : state) {
    client.call("scene.active_objs_by_name['sim'].rtt()", reply);
    if (reply.buffers.size() != 2 || reply.buffers[0].size() + reply.buffers[1].size() != 6'291'456)
      state.SkipWithError("rtt() did not answer two 1024x768 buffers");
  }
}
BENCHMARK(BM_SimulatedCameraRttReusedReply)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The capture call alone (the frame read over the socket, the old cloud removed); a JSON call
// behind it tells that the server has handled it.
void BM_RealCameraCapture(benchmark::State& state) {
  Client& client = *cell().client;
  for (auto _ : state) {
    client.call("scene.active_objs_by_name['real'].rtt()");
    client.json("scene.active_objs_by_name['real'].get_pos()");
  }
}
BENCHMARK(BM_RealCameraCapture)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The first viewport frame after a capture: the cloud is drawn at the camera's next physics step
// (the capture's handling time is enough for one), then the frame shows it.
void BM_RealCameraCloudFrame(benchmark::State& state) {
  Client& client = *cell().client;
  for (auto _ : state) {
    state.PauseTiming();
    client.call("scene.active_objs_by_name['real'].rtt()");
    client.json("scene.active_objs_by_name['real'].get_pos()");
    state.ResumeTiming();
    benchmark::DoNotOptimize(client.frame("scene.rtt()"));
  }
}
BENCHMARK(BM_RealCameraCloudFrame)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace vantorel::test
