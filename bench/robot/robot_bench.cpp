// Robot costs: a planned route asked over the command channel (request to reply, the real server
// on a small cell), and one physics step of a scene whose robot holds its gripper closed among
// 100 resting parts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "objects/robot/robot.h"
#include "scene/scene.h"
#include "services/kind_factory.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "value/json.h"

namespace vantorel::test {
namespace {

const std::string kCell = R"({"active_objects": [{"kind": "Robot", "name": "robot", "base": "robots/cobot6/cobot6.urdf",
  "pos": [0, 0, 0], "rot": [0, 0, 0], "end_effector": "end_effectors/gripper/gripper.urdf",
  "reset_joint_poses": [0, -1.57, 1.57, -1.57, -1.57, 0]}]})";

struct Served {
  TempDir files{"vantorel-robot-bench"};
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Client> client;

  Served() {
    const auto scene = files.write_file("cell.json", kCell);
    server = std::make_unique<ServerProcess>(
        VANTOREL_SERVER_BIN,
        ServerArgs{.width = 160, .height = 120, .scene_path = scene.string(), .data_dir = VANTOREL_DATA, .tmp_dir = {}});
    client = std::make_unique<Client>(*server);
  }
  ~Served() {
    client.reset();
    server->wait_exit(Millis(10'000));
    if (const std::string err = server->stderr_text(); !err.empty()) std::cerr << "server stderr:\n" << err;
    for (const std::string& line : server->stdout_lines()) {
      if (line.rfind("robot urdf ", 0) == 0) std::filesystem::remove(line.substr(11));
    }
  }
};

// A plan call towards a point 10 cm beside the tool's present position, same orientation.
std::string plan_line(Client& client, const std::string& mode) {
  const std::string robot = "scene.active_objs_by_name['robot'].";
  const Value pose = client.json(robot + "get_end_effector_pose()");
  const auto& p = pose.items();
  auto text = [](const Value& v) { return std::to_string(v.as_number()); };
  return robot + "plan([" + text(p[0]) + ", " + std::to_string(p[1].as_number() + 0.1) + ", " + text(p[2]) + "], [" +
         text(p[3]) + ", " + text(p[4]) + ", " + text(p[5]) + "], mode='" + mode + "')";
}

void plan_over_channel(benchmark::State& state, const std::string& mode) {
  Served served;
  const std::string line = plan_line(*served.client, mode);
  for (auto _ : state) benchmark::DoNotOptimize(served.client->json(line));
}

void BM_StraightPlanOverChannel(benchmark::State& state) { plan_over_channel(state, "line"); }
BENCHMARK(BM_StraightPlanOverChannel)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_JointPlanOverChannel(benchmark::State& state) { plan_over_channel(state, "joint"); }
BENCHMARK(BM_JointPlanOverChannel)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The arm with its gripper closed (targets commanded every step) and 100 bricks at rest on the ground.
void BM_StepWithGrippingRobotAnd100Parts(benchmark::State& state) {
  MemoryLogSink log;
  Scene scene(160, 120, VANTOREL_DATA, ".", &log);
  const Value record = parse_json(kCell).as_record().at("active_objects").as_list().at(0);
  auto robot = make_object(scene, "Robot", record);
  scene.registry().add(robot);
  static_cast<Robot&>(*robot).end_effector_obj().do_(true);
  for (int i = 0; i < 100; ++i) {
    const Eigen::Vector3d at(0.3 + 0.05 * (i % 10), -0.25 + 0.05 * (i / 10), 0.006);
    scene.engine().load_urdf(std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf", at,
                             geometry::quat_from_euler({0, 0, 0.1 * i}));
  }
  for (int i = 0; i < 2 * 180; ++i) scene.update_for_tick(scene.timestep());  // parts settle, the gripper closes
  for (auto _ : state) scene.update_for_tick(scene.timestep());
  std::filesystem::remove(log.text().substr(11, log.text().find('\n') - 11));
}
BENCHMARK(BM_StepWithGrippingRobotAnd100Parts)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace vantorel::test
