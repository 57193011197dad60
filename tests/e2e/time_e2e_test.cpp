// The server's clock against the real binary: the world keeps wall-clock time by itself while
// the client is silent, without spinning; scale 0 runs as fast as the machine allows; a paused
// scene steps exactly as asked; and a stepped run with a seed repeats exactly.
#include <array>
#include <thread>

#include "client/stepped_run.h"
#include "e2e_fixture.h"

namespace vantorel::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Record sim_time(Client& client) { return client.json("scene.get_sim_time()").as_record(); }

TEST_F(ServerTest, ADroppedBrickLandsWhileTheClientIsSilent) {
  const std::string lego = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";
  ServerProcess& server = start(R"({"active_objects": [{"kind": "Placer", "name": "p", "base": "models/camera.urdf", )"
                                R"("pos": [0.3, 0, 0.1], "rot": [0, 0, 0], "workpiece": ")" + lego +
                                R"(", "center": [0, 0, 0.4], "amount": 1, "interval": 0.05}]})");
  Client client(server);
  const auto start_wall = Clock::now();
  client.command("scene.set_seed(2)");  // the brick's orientation
  client.command("scene.active_objs_by_name['p'].generate()");  // a fall of about 0.3 s
  std::this_thread::sleep_for(1s);
  const Record time = sim_time(client);
  const double wall = seconds_since(start_wall);
  EXPECT_GT(time.at("seconds").as_number(), 0.5) << "the world ran with no input at all";
  EXPECT_LE(time.at("seconds").as_number(), wall + 0.01) << "never ahead of the wall clock";
  client.command("scene.rotate_top()");
  client.command("scene.zoom(0.3)");
  const std::vector<Hit> bricks = spawned(ray_grid(client, 80));
  ASSERT_FALSE(bricks.empty()) << "the brick is in view";
  for (const auto& [name, x, y, z] : bricks) EXPECT_LT(z, 0.015) << "it lies on the ground at " << x << ", " << y;
  EXPECT_EQ(finish(client), 0);
}

TEST(TimeKeeping, ARunningWorkflowKeepsWallClockTimeWithoutSpinning) {
  ShippedCell cell("example_cell.json");
  Client client(cell.server);
  client.command("scene.set_seed(1)");
  client.command("workflow.start()");
  std::this_thread::sleep_for(500ms);
  // The server reads its clock for the two records somewhere between the client's own readings
  // around each call, so its interval lies between `inner` and `outer`, however this process
  // happens to be scheduled.
  const auto t0 = Clock::now();
  const Record before = sim_time(client);
  const auto t1 = Clock::now();
  const double cpu_before = cell.server.process().cpu_seconds();
  std::this_thread::sleep_for(3s);
  const auto t2 = Clock::now();
  const Record after = sim_time(client);
  const double outer = seconds_since(t0);
  const double inner = std::chrono::duration<double>(t2 - t1).count();
  const double cpu = cell.server.process().cpu_seconds() - cpu_before;
  // Time is only owed while something wants it: the run must still be going.
  ASSERT_EQ(client.json("workflow.get_state()").as_record().at("state"), Value("running")) << cell.server.stdout_text();
  const auto delta = [&](const char* key) { return after.at(key).as_number() - before.at(key).as_number(); };
  // Every wall second becomes a simulated second, run or (on a machine that cannot keep up)
  // dropped and counted. A reply tells the time as of the server's last tick, whose own length is
  // handed to the next one: on a loaded machine a tick of up to 0.1 s of steps can take some
  // tenths of a second, and the second record may miss that much.
  const double accounted = delta("seconds") + delta("dropped_seconds");
  EXPECT_GE(accounted, 0.97 * inner - 0.5);
  EXPECT_LE(accounted, 1.03 * outer + 0.01);
  EXPECT_GT(delta("seconds"), 0.5 * inner);
  EXPECT_LT(cpu, 0.5 * outer) << "the loop waits between physics steps instead of spinning";
  EXPECT_EQ(after.at("time_scale").as_number(), 1.0);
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
  const client::SteppedRunOptions options{.seed = std::uint64_t(seed), .steps_per_call = 180, .limit_seconds = 25};
  const client::SteppedRunProgress end = client::stepped_run(client.session(), options, [](const auto&) {}, never);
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
