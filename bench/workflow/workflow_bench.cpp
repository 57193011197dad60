// The workflow runner: the cost of one runner step (the poll of an idle node and the call of
// the next, with its four trace lines), and how much simulated time a started workflow gets per
// wall second while it moves an arm and no client sends anything.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "channel/command_loop.h"
#include "engine/engine.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "services/workflow.h"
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

// The command loop with a client that stays silent after "workflow.start()": simulated seconds
// (physics steps times the timestep) per wall second.
void BM_SimulatedTimePerWallSecond(benchmark::State& state) {
  NullLog log;
  Scene scene(64, 48, std::string(VANTOREL_FIXTURES) + "/scene_data", ".", &log);
  scene.registry().add(std::make_shared<Swinger>(scene, std::string(VANTOREL_FIXTURES) + "/engine/arm6.urdf", 180));
  scene.set_record(Value(Record{{"workflow", parse_json(loop_document)}}), "");
  Workflow workflow(scene);
  channel::Evaluator evaluator;
  evaluator.add_root("workflow", workflow);
  double ratio = 0, tick_share = 0;
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) state.SkipWithError("socketpair");
    volatile std::sig_atomic_t interrupted = 0;
    channel::Connection connection(fds[0], interrupted);
    std::ostringstream traces;
    const long long steps_before = scene.physics_steps();
    double in_ticks = 0;  // wall time inside the tick
    const auto start = std::chrono::steady_clock::now();
    std::thread loop([&] {
      channel::CommandLoop(connection, evaluator,
                           {[&](double dt) {
                              const auto tick_start = std::chrono::steady_clock::now();
                              scene.update_for_tick(dt);
                              in_ticks += std::chrono::duration<double>(std::chrono::steady_clock::now() - tick_start).count();
                            },
                            [&] { return scene.wall_until_next_tick(); }},
                           interrupted, traces)
          .run();
    });
    const std::string line = "workflow.start()\n";
    if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size())) state.SkipWithError("write");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::close(fds[1]);
    loop.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ratio = double(scene.physics_steps() - steps_before) * scene.timestep() / wall;
    state.SetIterationTime(wall);
    tick_share = in_ticks / wall;
    workflow.stop();
  }
  state.counters["simulated_s_per_wall_s"] = ratio;
  state.counters["tick_share_of_wall"] = tick_share;
}
BENCHMARK(BM_SimulatedTimePerWallSecond)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel
