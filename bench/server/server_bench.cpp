// Costs a client of the service host sees over the command channel, with the real server run on
// a copy of the example cell at 1024x768: the round trip of a small call with a JSON reply, the
// rate of calls that answer nothing, a whole viewport frame (still, turning, with a moving object,
// with bodies added), and the CPU the server burns idle.
//
// VANTOREL_BENCH_SERVER=<binary> runs another build of the server (for instance an older one, to
// compare in the same session).
//
// Each benchmark starts its own server once and keeps it for all its repetitions; the server is
// ended when the next benchmark starts its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "frame_times.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace vantorel::test {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr const char* kBlockPos = "scene.active_objs_by_name['block'].get_pos()";

// The example cell and the data directory copied into a fresh directory (the cell's primitives
// write their model files under data/objects/ at load), a server on them, and a connected client.
struct Served {
  TempDir files{"vantorel-bench"};
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Client> client;
  bool prepared = false;  // a benchmark's own set-up on this server is done

  Served() {
    const auto scene = files.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "example_cell.json");
    const auto data = files.copy_in(VANTOREL_DATA, "data");
    const char* binary = std::getenv("VANTOREL_BENCH_SERVER");
    server = std::make_unique<ServerProcess>(
        binary != nullptr ? binary : VANTOREL_SERVER_BIN,
        ServerArgs{.width = kWidth, .height = kHeight, .scene_path = scene.string(), .data_dir = data.string(), .tmp_dir = {}});
    client = std::make_unique<Client>(*server);
    client->json(kBlockPos);  // the cell is loaded and answers
  }
  ~Served() {
    client.reset();  // the server ends its service when the client goes
    server->wait_exit(Millis(10'000));
    if (const std::string err = server->stderr_text(); !err.empty()) std::cerr << "server stderr:\n" << err;
  }
};

// The server of the benchmark named `owner`, started on its first call.
Served& server_for(const std::string& owner) {
  static std::string current;
  static std::unique_ptr<Served> served;
  if (!served || current != owner) {
    served.reset();
    served = std::make_unique<Served>();
    current = owner;
  }
  return *served;
}

void BM_JsonCallRoundTrip(benchmark::State& state) {
  Client& client = *server_for("json round trip").client;
  for (auto _ : state) benchmark::DoNotOptimize(client.json(kBlockPos));
}
BENCHMARK(BM_JsonCallRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// `lines` calls that answer nothing, sent in one write, then one JSON call to know they were all
// handled. items_per_second is lines handled per second.
void no_reply_throughput(benchmark::State& state, const std::string& line) {
  Client& client = *server_for(line).client;
  const auto lines = static_cast<int>(state.range(0));
  std::string batch;
  for (int i = 0; i < lines; ++i) batch += line + "\n";
  for (auto _ : state) {
    client.connection().send(batch);
    benchmark::DoNotOptimize(client.json(kBlockPos));
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
void BM_NoReplyRotate(benchmark::State& state) { no_reply_throughput(state, "scene.rotate(0, 0)"); }
// play() sets the scene running: passes that handle input then also step the simulation.
void BM_NoReplyPlay(benchmark::State& state) { no_reply_throughput(state, "scene.play()"); }
BENCHMARK(BM_NoReplyRotate)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_NoReplyPlay)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// From writing the line to the last byte of the 1024x768 RGBA frame read by the client. The
// server's first frame (which also sets up its renderer) is timed apart, as first_frame_ms.
void BM_SceneRtt(benchmark::State& state) {
  static double first_frame_ms = 0;
  Served& served = server_for("rtt");
  if (!served.prepared) {
    const auto start = std::chrono::steady_clock::now();
    served.client->frame("scene.rtt()");
    first_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    served.prepared = true;
  }
  Client& client = *served.client;
  for (auto _ : state) {
    std::string frame = client.frame("scene.rtt()");
    if (frame.size() != std::size_t(kWidth) * kHeight * 4) state.SkipWithError("short frame");
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
  state.counters["first_frame_ms"] = first_frame_ms;
}
BENCHMARK(BM_SceneRtt)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// User plus system CPU time of a process so far, in clock ticks (/proc/<pid>/stat fields 14, 15).
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(paren + 2));  // field 3 (state) onwards
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

std::string literal(const std::array<double, 3>& p) {
  std::ostringstream out;
  out << "[" << p[0] << ", " << p[1] << ", " << p[2] << "]";
  return out.str();
}

// Frames of a view that changes as `change` says, each timed from the first line sent to the last
// byte of the frame, read into one reply kept across frames as a viewer keeps its image (fresh
// megabytes per frame cost the client page faults that are no part of the server's frame; see
// BM_SceneRtt for that). The frame that sets up the server's renderer, and a few still ones, go first.
// server_cpu_ms is the server's CPU time per frame (its rasteriser threads included), which other
// work on the machine disturbs less than the wall time.
void frame_series(benchmark::State& state, const std::string& owner, bench::FrameChange change) {
  Served& served = server_for(owner);
  Client& client = *served.client;
  for (int i = 0; i < 5; ++i) client.frame("scene.rtt()");
  const pid_t pid = served.server->process().pid();
  const long long ticks = cpu_ticks(pid);
  bench::FrameTimes times;
  client::Reply reply;
  int frame = 0, added = 0;
  for (auto _ : state) {
    const auto start = bench::FrameTimes::Clock::now();
    std::string lines;
    if (bench::turns(change)) lines += "scene.rotate(1, 0)\n";
    if (bench::moves(change)) lines += "editor.move('block', " + literal(bench::block_position(frame)) + ")\n";
    if (!lines.empty()) client.connection().send(lines);
    if (bench::adds(change, frame))
      client.json("editor.add_cube(" + literal(bench::cube_position(added++)) + ", [0, 0, 0], [0.05, 0.05, 0.05])");
    client.call("scene.rtt()", reply);
    times.add(start);
    if (reply.buffers.size() != 1 || reply.buffers[0].size() != std::size_t(kWidth) * kHeight * 4)
      state.SkipWithError("short frame");
    ++frame;
  }
  times.report(state);
  state.counters["server_cpu_ms"] =
      1000.0 * double(cpu_ticks(pid) - ticks) / double(sysconf(_SC_CLK_TCK)) / double(state.iterations());
}
void BM_FrameStill(benchmark::State& state) { frame_series(state, "still", bench::FrameChange::kNothing); }
void BM_FrameTurning(benchmark::State& state) { frame_series(state, "turning", bench::FrameChange::kTurn); }
void BM_FrameObjectMoving(benchmark::State& state) { frame_series(state, "moving", bench::FrameChange::kMove); }
void BM_FrameTurningAndMoving(benchmark::State& state) {
  frame_series(state, "both", bench::FrameChange::kTurnAndMove);
}
void BM_FrameCubeAddedEvery15(benchmark::State& state) { frame_series(state, "add", bench::FrameChange::kAddEvery15); }
BENCHMARK(BM_FrameStill)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTurning)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameObjectMoving)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTurningAndMoving)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCubeAddedEvery15)->Iterations(bench::kTimedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// The connected server after its one call, left alone for 10 s: its CPU time over that span as a
// percentage of one core. With nothing to read and no scene action pending, it waits for input.
void BM_IdleCpu(benchmark::State& state) {
  Served& served = server_for("idle");
  const pid_t pid = served.server->process().pid();
  const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
  double percent = 0;
  long long ticks = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const long long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long long after = cpu_ticks(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ticks = after - before;
    percent = 100.0 * double(ticks) * tick / seconds;
  }
  state.counters["cpu_percent_of_core"] = percent;
  state.counters["cpu_ticks"] = double(ticks);  // one tick is 1/_SC_CLK_TCK s (0.1 % of a core over 10 s at 100 Hz)
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace
}  // namespace vantorel::test
