// The server's clock against the real binary: the world keeps wall-clock time by itself while
// the client is silent; scale 0 runs as fast as the machine allows; a paused scene steps exactly
// as asked; and a stepped run with a seed repeats exactly.
#include <array>
#include <thread>

#include "session/stepped_run.h"
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

using Clock = std::chrono::steady_clock;

Record sim_time(Client& client) { return client.json("scene.get_sim_time()").as_record(); }

// A reading of the world's clock and the client's clock around it. A reply tells the time as of
// the server's last tick, and the server ticks after every pass that handled a line, before it
// reads the next: so the reading asked for once a first call has been answered reflects a tick
// after `sent`, and like every reply one before `answered`.
struct ClockReading {
  Record time;
  Clock::time_point sent, answered;
};

ClockReading read_clock(Client& client) {
  const auto sent = Clock::now();
  sim_time(client);
  const Record time = sim_time(client);
  return {time, sent, Clock::now()};
}

// The world runs while the client is silent: a loop that ticked only when a line came would
// make one tick of at most 0.1 s (SimClock::max_tick_seconds) in the silent second, and drop
// the rest. How much of the second becomes physics on a loaded machine is the workflow
// benchmark's to report (bench/workflow).
TEST_F(ServerTest, ADroppedBrickLandsWhileTheClientIsSilent) {
  const std::string lego = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";
  ServerProcess& server = start(R"({"active_objects": [{"kind": "Placer", "name": "p", "base": "models/camera.urdf", )"
                                R"("pos": [0.3, 0, 0.1], "rot": [0, 0, 0], "workpiece": ")" + lego +
                                R"(", "center": [0, 0, 0.4], "amount": 1, "interval": 0.05}]})");
  Client client(server);
  client.command("scene.set_seed(2)");  // the brick's orientation
  client.command("scene.active_objs_by_name['p'].generate()");  // a fall of about 0.3 s
  const ClockReading before = read_clock(client);
  std::this_thread::sleep_for(1s);
  const ClockReading after = read_clock(client);
  const auto delta = [&](const char* key) { return after.time.at(key).as_number() - before.time.at(key).as_number(); };
  EXPECT_GT(delta("physics_steps"), 2 * 18) << "the world ran with no input at all: more than two ticks' worth";
  EXPECT_LE(delta("seconds"), std::chrono::duration<double>(after.answered - before.sent).count() + 1.0 / 180)
      << "never ahead of the wall clock";
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  const std::vector<Hit> bricks = spawned(ray_grid(client, 80));
  ASSERT_FALSE(bricks.empty()) << "the brick is in view";
  for (const auto& [name, x, y, z] : bricks) EXPECT_LT(z, 0.015) << "it lies on the ground at " << x << ", " << y;
  EXPECT_EQ(finish(client), 0);
}

// Every wall second of a running workflow becomes a simulated second, run or (on a machine that
// cannot keep up) dropped and counted. The server's own interval between two readings lies
// between the client's inner and outer intervals around them, and the clock's books match it to
// within the remainder carried (less than a step), however loaded the machine is. How fast the
// run goes and what processor time it takes are the workflow benchmark's to report
// (bench/workflow, BM_ExampleCellInRealTime).
TEST(TimeKeeping, ARunningWorkflowAccountsForEveryWallSecond) {
  ShippedCell cell("example_cell.json");
  Client client(cell.server);
  client.command("scene.set_seed(1)");
  client.command("workflow.start()");
  const ClockReading before = read_clock(client);
  std::this_thread::sleep_for(2s);
  const ClockReading after = read_clock(client);
  // Time is only owed while something wants it: the run must still be going.
  ASSERT_EQ(client.json("workflow.get_state()").as_record().at("state"), Value("running")) << cell.server.stdout_text();
  const auto delta = [&](const char* key) { return after.time.at(key).as_number() - before.time.at(key).as_number(); };
  const double accounted = delta("seconds") + delta("dropped_seconds");
  const double inner = std::chrono::duration<double>(after.sent - before.answered).count();
  const double outer = std::chrono::duration<double>(after.answered - before.sent).count();
  const double step = 1.0 / 180, rounding = 1e-9;
  EXPECT_GT(accounted, inner - step - rounding) << "wall time went missing";
  EXPECT_LT(accounted, outer + step + rounding) << "more time than passed";
  EXPECT_EQ(after.time.at("time_scale").as_number(), 1.0);
  client.close();
  EXPECT_EQ(cell.server.wait_exit(20s), 0);
}

TEST(TimeKeeping, ScaleZeroRunsAsFastAsTheMachineAllows) {
  ShippedCell cell("example_cell.json");
  Client client(cell.server);
  start_workflow_fast(client, 3);
  const double cpu_before = cell.server.process().cpu_seconds();
  const double sim_before = sim_time(client).at("seconds").as_number();
  std::this_thread::sleep_for(2s);
  const Record time = sim_time(client);
  const double cpu = cell.server.process().cpu_seconds() - cpu_before;
  // Measured against the CPU the server got, so that a busy machine does not decide the result.
#ifndef __SANITIZE_ADDRESS__  // instrumented, the physics runs far below real time per CPU second
  EXPECT_GT(time.at("seconds").as_number() - sim_before, 3 * cpu) << "no pacing: the physics runs flat out";
#else
  (void)cpu;
#endif
  EXPECT_EQ(time.at("dropped_seconds").as_number(), 0.0) << "nothing is dropped when no pace is set";
  EXPECT_EQ(time.at("time_scale").as_number(), 0.0);
  client.close();
  EXPECT_EQ(cell.server.wait_exit(20s), 0);
}

TEST_F(ServerTest, StepAdvancesAPausedSceneByExactlyNSteps) {
  ServerProcess& server = start(R"({"active_objects": [)" + block("b") + "]}");
  Client client(server);
  client.command("scene.play(False)");
  long long steps = 0;
  for (const int n : {1, 0, 7, 180}) {
    const Record time = client.json("scene.step(" + std::to_string(n) + ")").as_record();
    steps += n;
    EXPECT_EQ(time.at("physics_steps").as_int(), steps) << n;
    EXPECT_DOUBLE_EQ(time.at("seconds").as_number(), double(steps) / 180) << n;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sim_time(client).at("physics_steps").as_int(), steps) << "a paused scene stands still";
  EXPECT_EQ(finish(client), 0);
}

TEST_F(ServerTest, ABadStepCountFailsAsACommand) {
  const std::pair<const char*, const char*> cases[] = {
      {"-1", "the number of steps n must be a whole number >= 0, got -1"},
      {"1000000000", "scene.step() runs at most 108000 steps a call (ten minutes of simulated time), got 1000000000"},
  };
  for (const auto& [count, message] : cases) {
    ServerProcess& server = start(R"({"active_objects": []})");
    Client client(server);
    client.command("scene.play(False)");
    client.connection().send_line("scene.step(" + std::string(count) + ")");
    EXPECT_TRUE(client.wait_closed(20s)) << count;
    EXPECT_EQ(server.wait_exit(20s), 0);
    EXPECT_THAT(server.stderr_text(), HasSubstr(message));
    EXPECT_EQ(server.stdout_lines().back(), "vantorel exit!");
  }
}

TEST_F(ServerTest, TheClientRunsAWorkflowInLockstepAndReportsHowItEnded) {
  const struct {
    std::string document;
    int status;
    std::string last_line;
  } cases[] = {
      {R"({"run": "", "declare": {}})", 0, "Stepped run finished after 1.0 s of simulated time (seed 4)"},
      {R"({"run": "a", "declare": {"a": {"name": "nobody", "fun": "home"}}})", 1,
       "Stepped run stopped after 1.0 s of simulated time (seed 4)"},
  };
  for (const auto& c : cases) {
    ServerProcess& server = start(R"({"active_objects": [], "workflow": )" + c.document + "}");
    Process cli(VANTOREL_CLIENT_BIN,
                {"--socket", server.wait_serving().string(), "--size", "64x48", "--stepped-run", "--seed", "4"},
                scene_dir_.path());
    EXPECT_EQ(cli.wait_exit(30s), c.status) << cli.stderr_text();
    EXPECT_THAT(cli.stdout_text(), HasSubstr(c.last_line + "\n"));
    EXPECT_EQ(server.wait_exit(20s), 0);
  }
}

// What a stepped run of the example cell leaves: the signal lines, every object's record and the
// exact hits of a grid of rays over the cell.
struct RunOutcome {
  std::vector<std::string> signals;
  std::string records;
  std::vector<std::array<double, 3>> hits;
  bool operator==(const RunOutcome&) const = default;
};

RunOutcome stepped_example_run(int seed) {
  ShippedCell cell("example_cell.json");
  Client client(cell.server);
  volatile std::sig_atomic_t never = 0;
  const session::SteppedRunOptions options{.seed = std::uint64_t(seed), .steps_per_call = 180, .limit_seconds = 25};
  const session::SteppedRunProgress end = session::stepped_run(client.session(), options, [](const auto&) {}, never);
  EXPECT_EQ(end.state, "time limit");
  RunOutcome out;
  for (const std::string& line : cell.server.stdout_lines())
    if (line.starts_with("sig ") || line.starts_with("val ")) out.signals.push_back(line);
  out.records = to_json(client.json("scene.get_active_obj_properties()"), JsonStyle::Reply);
  client.command("scene.rotate_top()");
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) {
      const Value pick = client.json("editor.ray(" + std::to_string((i + 0.5) / 30) + ", " + std::to_string((j + 0.5) / 30) + ")");
      const auto& pos = pick.as_record().at("pos").as_list();
      out.hits.push_back({pos[0].as_number(), pos[1].as_number(), pos[2].as_number()});
    }
  }
  client.close();
  EXPECT_EQ(cell.server.wait_exit(20s), 0);
  return out;
}

TEST(TimeKeeping, ASteppedRunWithASeedRepeatsExactlyAndAnotherSeedDiffers) {
  const RunOutcome first = stepped_example_run(5);
  ASSERT_GT(first.signals.size(), 8u) << "the run got as far as a pick";
  const RunOutcome again = stepped_example_run(5);
  EXPECT_EQ(first.signals, again.signals);
  EXPECT_EQ(first.records, again.records);
  EXPECT_TRUE(first.hits == again.hits) << "bit-identical ray hits";
  const RunOutcome other = stepped_example_run(6);
  EXPECT_FALSE(first.hits == other.hits) << "another seed drops the bricks otherwise";
}

}  // namespace
}  // namespace vantorel::test
