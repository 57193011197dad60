// Costs that a running cell pays: one physics step of an arm with 100 resting parts, one
// inverse-kinematics solve from near and far, and the 180 solves of a straight-line route.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/cell_physics.h"
#include "engine/engine.h"

namespace vantorel::engine {
namespace {

std::string fixture(const std::string& name) { return std::string(VANTOREL_FIXTURES) + "/engine/" + name; }

void set_joints(Engine& engine, int body, const std::vector<double>& q) {
  for (int j = 0; j < int(q.size()); ++j) engine.reset_joint_state(body, j, q[j]);
}

struct Cell {
  Engine engine;
  int arm = -1;

  Cell() {
    set_up_cell_physics(engine);  // as the scene sets up its world
    engine.load_urdf(fixture("plane.urdf"), Vec3::Zero(), Quat::Identity(), true);
    arm = engine.load_urdf(fixture("arm6.urdf"), Vec3::Zero(), Quat::Identity(), true);
  }
};

const std::vector<double> kGoal{0.4, -1.2, 1.5, -1.7, -1.5, 0.3};

IkRequest request_for(Engine& engine, int arm, const std::vector<double>& goal) {
  set_joints(engine, arm, goal);
  LinkState s = engine.get_link_state(arm, 5);
  IkRequest r;
  r.body_id = arm;
  r.end_link = 5;
  r.target_position = s.link_world_position;
  r.target_orientation = s.link_world_orientation;
  r.rest_poses = {0, -1.0, 1.2, -1.5, -1.5, 0};
  r.max_iterations = 200;
  return r;
}

// state.range(0) = 1 keeps the parts awake (set_gravity wakes every body), as while they settle.
void BM_StepArmWith100RestingParts(benchmark::State& state) {
  Cell cell;
  for (int i = 0; i < 100; ++i) {
    const Vec3 at(0.4 + 0.06 * (i % 10), -0.3 + 0.06 * (i / 10), 0.021);
    cell.engine.create_box_body(Vec3(0.02, 0.02, 0.02), 0.05, at);
  }
  MotorCommand hold;
  for (int j = 0; j < 6; ++j) {
    hold.joint_index = j;
    hold.target_position = kGoal[j];
    cell.engine.set_joint_motor_control(cell.arm, hold);
  }
  for (int i = 0; i < 360; ++i) cell.engine.step_simulation();  // let everything settle
  const bool keep_awake = state.range(0) == 1;
  for (auto _ : state) {
    if (keep_awake) cell.engine.set_gravity(Vec3(0, 0, -9.81));
    cell.engine.step_simulation();
  }
}
BENCHMARK(BM_StepArmWith100RestingParts)->ArgName("awake")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_IkSolve(benchmark::State& state, std::vector<double> start) {
  Cell cell;
  IkRequest r = request_for(cell.engine, cell.arm, kGoal);
  set_joints(cell.engine, cell.arm, start);
  for (auto _ : state) benchmark::DoNotOptimize(cell.engine.calculate_inverse_kinematics(r));
}
BENCHMARK_CAPTURE(BM_IkSolve, near_start, std::vector<double>{0.45, -1.15, 1.45, -1.75, -1.45, 0.35})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IkSolve, distant_start, std::vector<double>{0, -0.2, 0.2, 0, 0.3, 0})
    ->Unit(benchmark::kMicrosecond);

// The straight-line planner: 180 solves towards points on a 0.3 m line with a turning
// orientation, each from the arm's present state (the arm does not move while planning).
void BM_StraightLineRoute180(benchmark::State& state) {
  Cell cell;
  IkRequest from = request_for(cell.engine, cell.arm, kGoal);
  IkRequest to = request_for(cell.engine, cell.arm, {0.9, -1.0, 1.2, -1.6, -1.5, 0.8});
  set_joints(cell.engine, cell.arm, kGoal);
  for (auto _ : state) {
    for (int n = 0; n < 180; ++n) {
      const double t = n / 180.0;
      IkRequest r = from;
      r.target_position = from.target_position + t * (to.target_position - from.target_position);
      r.target_orientation = from.target_orientation->slerp(t, *to.target_orientation);
      benchmark::DoNotOptimize(cell.engine.calculate_inverse_kinematics(r));
    }
  }
}
BENCHMARK(BM_StraightLineRoute180)->Unit(benchmark::kMillisecond);

// What a placer pays per workpiece: reading a URDF with an OBJ mesh and building its body.
void BM_LoadAndRemoveMeshPart(benchmark::State& state) {
  Cell cell;
  for (auto _ : state) cell.engine.remove_body(cell.engine.load_urdf(fixture("part.urdf"), Vec3(0, 0, 1)));
}
BENCHMARK(BM_LoadAndRemoveMeshPart)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorel::engine
