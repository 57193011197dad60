// The workflow runner: the cost of one runner step (the poll of an idle node and the call of
// the next, with its four trace lines), and, while a started workflow moves an arm and no client
// sends anything, how much simulated time it gets per wall second, how much is dropped, and how
// much processor time the command loop takes (report() says what each counter means).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "channel/command_loop.h"
#include "engine/engine.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "services/scene_file.h"
#include "services/viewport.h"
#include "services/workflow.h"
#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel {
namespace {

class NullLog : public LogSink {
 public:
  void line(std::string_view, Flush) override {}
};

Value record(const std::string& name, const std::string& base) {
  return Value(Record{{"kind", "Placer"}, {"name", name}, {"base", base}, {"pos", Value::list({0, 0, 0})},
                      {"rot", Value::list({0, 0, 0})}});
}

// A node object whose signal either answers at once or swings the arm's joints through
// `steps` queued motor targets, one per physics step.
class Swinger : public ActiveObject {
 public:
  Swinger(Scene& s, const std::string& model, int steps) : ActiveObject(s, record("arm", model)), steps_(steps) { init(); }
  const char* kind() const override { return "Placer"; }
  const ops::OperationTable& operations() const override {
    static const ops::OperationTable table = ops::OperationTable::extending(
        base_operations(), {ops::any_arguments_operation<Swinger>("signal_generate", [](Swinger& s, const ops::Arguments&) {
          s.swing();
          return Value();
        })});
    return table;
  }
  void swing() {
    set_result(Value::tuple({Value()}));
    for (int i = 0; i < steps_; ++i)
      actions.push_back({"swing", [this, i] {
                           std::vector<engine::MotorCommand> commands;
                           for (int j = 0; j < scene.engine().get_num_joints(id()); ++j) {
                             engine::MotorCommand command;
                             command.joint_index = j;
                             command.target_position = 0.5 * std::sin(i * 0.02 + j);
                             commands.push_back(command);
                           }
                           scene.engine().set_joint_motor_control_array(id(), commands);
                         }});
  }

 private:
  int steps_;
};

const char* loop_document = R"({"run": "n", "declare": {"n": {"name": "arm", "fun": "generate", "next": "n"}}})";

void BM_RunnerStep(benchmark::State& state) {
  NullLog log;
  Scene scene(64, 48, std::string(VANTOREL_FIXTURES) + "/scene_data", ".", &log);
  scene.registry().add(std::make_shared<Swinger>(scene, std::string(VANTOREL_FIXTURES) + "/scene_data/models/block.urdf", 0));
  scene.set_record(Value(Record{{"workflow", parse_json(loop_document)}}), "");
  Workflow workflow(scene);
  workflow.start();
  for (auto _ : state) scene.update_for_tick(0.0);  // one runner step: poll, choose next, call
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunnerStep)->Repetitions(5)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

// What a command loop did while its client stayed silent after "workflow.start()", from that
// line to the start of the last tick within the time asked for: the wall time that the ticks up
// to then were handed.
struct SilentRun {
  double wall = 0;       // seconds
  double simulated = 0;  // seconds of physics steps made
  double dropped = 0;    // simulated seconds dropped because the machine could not keep up
  double in_ticks = 0;   // wall seconds inside the tick
  double loop_cpu = 0;   // processor seconds of the loop's thread
};

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the command loop on `scene` as the server does, sends "workflow.start()" and nothing more
// for `seconds`, then closes the connection.
SilentRun run_silent_client(Scene& scene, ops::Target& workflow, std::chrono::seconds seconds) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  channel::Evaluator evaluator;
  evaluator.add_root("workflow", workflow);
  volatile std::sig_atomic_t interrupted = 0;
  channel::Connection connection(fds[0], interrupted);
  std::ostringstream traces;
  SilentRun run;
  const long long steps_before = scene.physics_steps();
  const double dropped_before = scene.clock().dropped();
  const Clock::time_point start = Clock::now(), end = start + seconds;
  std::thread loop([&] {
    const double cpu_start = thread_cpu_seconds();
    double in_ticks = 0;
    // A tick is handed the wall time up to its own start: the window ends there.
    const auto tick = [&](double dt) {
      const Clock::time_point tick_start = Clock::now();
      const double cpu = thread_cpu_seconds() - cpu_start, inside = in_ticks;
      scene.update_for_tick(dt);
      in_ticks += std::chrono::duration<double>(Clock::now() - tick_start).count();
      if (tick_start >= end) return;
      run = {std::chrono::duration<double>(tick_start - start).count(),
             double(scene.physics_steps() - steps_before) * scene.timestep(), scene.clock().dropped() - dropped_before,
             inside, cpu};
    };
    channel::CommandLoop(connection, evaluator, {tick, [&] { return scene.wall_until_next_tick(); }}, interrupted, traces)
        .run();
  });
  const std::string line = "workflow.start()\n";
  const bool sent = ::write(fds[1], line.data(), line.size()) == ssize_t(line.size());
  if (sent) std::this_thread::sleep_for(seconds);
  ::close(fds[1]);
  loop.join();
  if (!sent) throw std::runtime_error("cannot send the start line");
  return run;
}

// Per wall second of a silent client: simulated seconds made and dropped (together about 1 on a
// machine that keeps up or not: the clock loses no wall time), the share spent inside the tick,
// and the loop thread's processor time (near the tick share when the loop waits between physics
// steps, near 1 when it spins).
void report(benchmark::State& state, const SilentRun& run) {
  state.SetIterationTime(run.wall);
  state.counters["simulated_s_per_wall_s"] = run.simulated / run.wall;
  state.counters["dropped_s_per_wall_s"] = run.dropped / run.wall;
  state.counters["tick_share_of_wall"] = run.in_ticks / run.wall;
  state.counters["cpu_share_of_wall"] = run.loop_cpu / run.wall;
}

// A node that swings an arm's joints through 180 targets, again and again.
void BM_SimulatedTimePerWallSecond(benchmark::State& state) {
  NullLog log;
  Scene scene(64, 48, std::string(VANTOREL_FIXTURES) + "/scene_data", ".", &log);
  scene.registry().add(std::make_shared<Swinger>(scene, std::string(VANTOREL_FIXTURES) + "/engine/arm6.urdf", 180));
  scene.set_record(Value(Record{{"workflow", parse_json(loop_document)}}), "");
  Workflow workflow(scene);
  for (auto _ : state) {
    report(state, run_silent_client(scene, workflow, std::chrono::seconds(2)));
    workflow.stop();
  }
}
BENCHMARK(BM_SimulatedTimePerWallSecond)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// The example cell's pick and place (seed 1) in real time: its first three seconds, the drop of
// the bricks and the first recognition, as a client that started it and waits sees them.
void BM_ExampleCellInRealTime(benchmark::State& state) {
  test::TempDir work{"vantorel-bench-workflow"};
  const std::string data = work.copy_in(VANTOREL_DATA, "data").string();
  const std::string scene_path = work.copy_in(std::string(VANTOREL_SCENES) + "/example_cell.json", "cell.json").string();
  NullLog log;
  for (auto _ : state) {
    Scene scene(64, 48, data, work.path().string(), &log);
    scene.random().seed(1);
    Viewport viewport(scene);
    SceneFile(scene, viewport).load(scene_path);
    std::ostringstream traces;
    Workflow workflow(scene, traces);
    report(state, run_silent_client(scene, workflow, std::chrono::seconds(3)));
  }
}
BENCHMARK(BM_ExampleCellInRealTime)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel
