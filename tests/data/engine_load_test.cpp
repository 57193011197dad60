// The shipped models behave in the engine as the robot, the gripper and the suction cup need.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "engine/cell_physics.h"
#include "engine/engine.h"
#include "geometry/rotations.h"
#include "objects/robot/assembly.h"
#include "support/temp_dir.h"
#include "urdf_tree.h"

namespace vantorel::data_test {
namespace {
namespace fs = std::filesystem;
using engine::Engine;
using engine::Vec3;

const fs::path kData = VANTOREL_DATA;

// The world as the scene sets it up (engine/cell_physics.h), the ground first.
void set_up_like_the_scene(Engine& e) {
  engine::set_up_cell_physics(e);
  // The ground must get id 0, because PickCell names body 0 when it switches off contacts. A
  // failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(e.load_urdf((kData / "stock/plane.urdf").string(), Vec3::Zero(), engine::Quat::Identity(), true), 0);
}

std::map<std::string, int> joint_indices(const Engine& e, int body) {
  std::map<std::string, int> out;
  // The index serves for the link below the joint too, which is how the finger links are found. If
  // a name occurred twice, the later index would win.
  for (int i = 0; i < e.get_num_joints(body); ++i) out[e.get_joint_info(body, i).joint_name] = i;
  return out;
}

class DataEngineLoads : public ::testing::TestWithParam<fs::path> {};

// The engine numbers links by its own walk through the tree, and code that addresses a link by
// index depends on it. engine_order() works the order out from the file alone; here it is held
// against what the engine reports.
TEST_P(DataEngineLoads, WithTheLinkOrderOfTheFile) {
  UrdfTree urdf(GetParam());
  ASSERT_TRUE(urdf.ok()) << urdf.error();
  Engine e;
  const int body = e.load_urdf(GetParam().string(), Vec3::Zero(), engine::Quat::Identity(), true);
  const std::vector<std::string> order = urdf.engine_order();
  // The sizes must agree first, since the loop asks for a joint at each place of the order.
  ASSERT_EQ(e.get_num_joints(body), int(order.size()));
  for (int i = 0; i < int(order.size()); ++i) EXPECT_EQ(e.get_joint_info(body, i).link_name, order[i]);
}

INSTANTIATE_TEST_SUITE_P(All, DataEngineLoads, ::testing::ValuesIn(data_urdfs()),
                         [](const auto& case_info) {
                           // gtest takes only letters, digits and underscores in a name:
                           // robots/cobot6/cobot6.urdf becomes robots_cobot6_cobot6. Paths that
                           // differ only in other characters would clash.
                           std::string name = fs::relative(case_info.param, VANTOREL_DATA).replace_extension().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(DataEngine, ArmReachesAndHoldsPositionTargetsUnderGravity) {
  Engine e;
  set_up_like_the_scene(e);
  const fs::path path = kData / "robots/cobot6/cobot6.urdf";
  const int arm = e.load_urdf(path.string(), {0, 0, 0.75}, engine::Quat::Identity(), true);
  ASSERT_EQ(e.get_num_joints(arm), 6);
  const Vec3 flange = e.get_link_state(arm, 5).link_world_position;
  // The pose as loaded, before any step. The base stands at 0.75, so the flange is 0.0628 + 0.75 =
  // 0.8128 high.
  EXPECT_TRUE(flange.isApprox(Vec3(-0.8172, -0.2329, 0.0628 + 0.75), 1e-9)) << flange.transpose();

  UrdfTree urdf(path);
  const std::vector<std::string> order = urdf.engine_order();
  const double targets[6] = {0.3, -1.2, 1.4, -1.7, -1.57, 0.5};
  std::vector<engine::MotorCommand> commands;
  std::map<std::string, double> values;
  for (int i = 0; i < 6; ++i) {
    engine::MotorCommand c;  // the robot's command: default gains and force
    c.joint_index = i;
    c.target_position = targets[i];
    commands.push_back(c);
    // The engine takes targets by index, the file's kinematics by joint name. order[i] is the link
    // below joint i, so both get the same angle.
    values[urdf.joint_above(order[i])->name] = targets[i];
  }
  e.set_joint_motor_control_array(arm, commands);
  // The command is given once and must hold against gravity for all 360 steps.
  for (int step = 0; step < 360; ++step) e.step_simulation();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(e.get_joint_state(arm, i).position, targets[i], 1e-3) << "joint " << i;

  // link_in_root() starts from the root link. The arm is loaded without rotation, so adding its
  // base position is enough to reach world coordinates.
  const Vec3 expected = Vec3(0, 0, 0.75) + urdf.link_in_root(order.back(), values).translation();
  EXPECT_LT((e.get_link_state(arm, 5).link_world_position - expected).norm(), 2e-3);
}

TEST(DataEngine, GearedGripperFingersOpenAndClose) {
  Engine e;
  set_up_like_the_scene(e);
  const int g = e.load_urdf((kData / "end_effectors/gripper/gripper.urdf").string(), {0, 0, 0.5},
                            engine::Quat::Identity(), true);
  std::map<std::string, int> index = joint_indices(e, g);
  const engine::JointInfo d = e.get_joint_info(g, index.at("gripper_finger_left_joint"));
  const engine::JointInfo m = e.get_joint_info(g, index.at("gripper_finger_right_joint"));
  const int k = 1;  // the file's multiplier
  const int left = index.at("gripper_finger_left_joint"), right = index.at("gripper_finger_right_joint");

  // What the gripper does: a gear between the two finger links, then both motors every step.
  const int gear = e.create_gear_constraint(g, d.joint_index, g, m.joint_index);
  engine::GearChange change;
  // With a ratio of 1 the gear keeps the sum of both joint values at zero, so the joints run in
  // opposite directions; the check below relies on this sign.
  change.gear_ratio = k;
  change.max_force = m.joint_max_force;
  change.erp = 1;
  e.change_constraint(gear, change);

  auto finger_gap = [&] {
    return (e.get_link_state(g, left).link_world_position - e.get_link_state(g, right).link_world_position).norm();
  };
  double closed_gap = 0;
  // Opening first gives the closing its full stroke, and opening last leaves the fingers apart for
  // the gap measured after the loop.
  for (bool pickup : {false, true, false}) {
    const double sign = pickup ? -1 : 1;
    for (int step = 0; step < 180; ++step) {
      for (const auto& [joint, multiplier] : {std::pair{d, 1}, std::pair{m, k}}) {
        engine::MotorCommand c;
        c.joint_index = joint.joint_index;
        // For a joint with limits 0 and u this aims at u when releasing and at -u when picking.
        // The second target lies beyond the range, so the motor goes on pressing after the finger
        // has stopped at 0.
        c.target_position = (joint.joint_lower_limit + sign * joint.joint_upper_limit) * multiplier;
        c.force = joint.joint_max_force;
        c.max_velocity = joint.joint_max_velocity;
        e.set_joint_motor_control(g, c);
      }
      e.step_simulation();
    }
    SCOPED_TRACE(pickup ? "picking" : "releasing");
    const double q_d = e.get_joint_state(g, d.joint_index).position;
    const double q_m = e.get_joint_state(g, m.joint_index).position;
    EXPECT_NEAR(q_d + k * q_m, 0, 1e-4) << "the gear holds";
    if (pickup) {
      EXPECT_NEAR(q_m, 0, 1e-3) << "closed";
      closed_gap = finger_gap();
    } else {
      EXPECT_NEAR(q_m, m.joint_upper_limit, 1e-3) << "open";
    }
  }
  // closed_gap comes from the middle round. Both fingers move, so the gap grows by twice the
  // stroke: 0.02 each would give 0.04.
  EXPECT_NEAR(finger_gap() - closed_gap, 2 * m.joint_upper_limit, 2e-3) << "each finger opens by the stroke";
}

TEST(DataEngine, SuctionRayFindsTheBrickBelowTheCup) {
  Engine e;
  set_up_like_the_scene(e);
  // A brick lying on the ground (body centre 4.8 mm up), the tool above it with its cup down.
  const int brick = e.load_urdf((kData / "workpieces/lego/lego.urdf").string(), {0, 0, 0.0048},
                                engine::Quat::Identity(), true);
  const engine::Quat cup_down = geometry::quat_from_euler({M_PI, 0, 0});
  const int tool = e.load_urdf((kData / "end_effectors/suction/suction.urdf").string(), {0, 0, 0.125}, cup_down, true);
  auto ray_hit = [&] {
    const engine::LinkState tcp = e.get_link_state(tool, e.get_num_joints(tool) - 1);
    const Vec3 from = tcp.link_world_position;
    EXPECT_LT(from.z(), 0.06);
    // Starts at the tool's last link and runs 2 cm along that link's own -z, which its orientation
    // turns into world axes.
    return e.ray_test(from, from + tcp.link_world_orientation * Vec3(0, 0, -0.02)).body_id;
  };
  EXPECT_EQ(ray_hit(), brick);
  // Lifted by 3 cm the ray ends short of the brick and hits nothing, not even the tool itself.
  e.reset_base_position_and_orientation(tool, {0, 0, 0.155}, cup_down);
  // -1 stands for no hit. It rules out the ground as well, whose id is 0.
  EXPECT_EQ(ray_hit(), -1);
}

// The arm with a tool grafted onto its last link, by the robot's own assembly: the tool's first
// link takes the flange's name and place, its first joint hangs from it.
fs::path assemble(const fs::path& arm_file, const fs::path& tool_file, const fs::path& out_dir) {
  const robot::MergedModel model =
      robot::merge_robot_model(kData, fs::relative(arm_file, kData).string(), fs::relative(tool_file, kData).string());
  const fs::path out = out_dir / "assembled.urdf";
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // complete before the engine loads it.
  std::ofstream(out) << model.urdf;
  return out;
}

// A robot standing at the origin with a brick on the ground before it.
struct PickCell {
  Engine e;
  int robot = -1, brick = -1, tool = -1;
  // Targets for the six arm joints in radians: the start pose, the motor commands and the inverse
  // kinematics all use them, and move_to() changes them. The tool's own joints are left to
  // tool_step.
  std::vector<double> q{0, -1.57, 1.57, -1.57, -1.57, 0};
  std::function<void()> tool_step = [] {};  // what the tool does in every physics step

  PickCell(const fs::path& model, const Vec3& brick_at, double brick_yaw) {
    set_up_like_the_scene(e);
    robot = e.load_urdf(model.string(), Vec3::Zero(), engine::Quat::Identity(), true);
    tool = e.get_num_joints(robot) - 1;
    // Switches off contact between the ground (body 0, base link -1) and the robot's links, which
    // would otherwise meet at the origin where the robot stands.
    for (int i = 0; i < e.get_num_joints(robot); ++i) e.set_collision_filter_pair(0, robot, -1, i, false);
    // Loaded without the flag that fixes the other bodies in place, since the brick has to be
    // lifted.
    brick = e.load_urdf((kData / "workpieces/lego/lego.urdf").string(), brick_at,
                        geometry::quat_from_euler({0, 0, brick_yaw}));
    // Sets the angles at once, without motion. The motors then aim at the same values, so the
    // first step starts without a jump.
    for (int i = 0; i < 6; ++i) e.reset_joint_state(robot, i, q[i]);
  }
  void step(int n) {
    for (int k = 0; k < n; ++k) {
      std::vector<engine::MotorCommand> commands;
      for (int i = 0; i < 6; ++i) {
        engine::MotorCommand c;
        c.joint_index = i;
        c.target_position = q[i];
        commands.push_back(c);
      }
      e.set_joint_motor_control_array(robot, commands);
      // Comes before the physics step, so that the tool's motor targets or force count in this
      // very step.
      tool_step();
      e.step_simulation();
    }
  }
  Vec3 tool_position() const { return e.get_link_state(robot, tool).link_world_position; }
  // A one-second joint-space move to the tool pose "z up" at p, then half a second to settle.
  void move_to(const Vec3& p) {
    engine::IkRequest r;
    r.body_id = robot;
    r.end_link = tool;
    r.target_position = p;
    r.target_orientation = engine::Quat::Identity();
    r.rest_poses = q;
    r.max_iterations = 200;
    // The current targets are copied as the start, because the loop overwrites q while it still
    // needs them.
    const std::vector<double> goal = e.calculate_inverse_kinematics(r), start = q;
    for (int k = 1; k <= 180; ++k) {
      // Moves in a straight line through joint space: at k = 90 each joint is half way, at k = 180
      // it is at the goal. The path of the tool between is not a straight line in general. Only
      // the first six values of the goal are used.
      for (int i = 0; i < 6; ++i) q[i] = start[i] + (goal[i] - start[i]) * k / 180.0;
      step(1);
    }
    step(90);
    // Allows 1 mm. A miss is reported but does not stop the run, so later checks may fail as a
    // result.
    EXPECT_LT((tool_position() - p).norm(), 1e-3) << "tool short of " << p.transpose();
  }
};

struct PickCase {
  // Names both the folder and the file: "suction" leads to suction/suction.urdf.
  const char* tool;
  Vec3 brick_at;
  double yaw;
};

// gtest finds this function by its name and uses it to show the parameter, which it would
// otherwise print as raw bytes.
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.tool << " at " << c.brick_at.transpose(); }

class DataEnginePick : public ::testing::TestWithParam<PickCase> {};

TEST_P(DataEnginePick, ArmWithToolLiftsTheBrick) {
  const PickCase& c = GetParam();
  const test::TempDir tmp("vantorel-data-engine");
  const fs::path model = assemble(kData / "robots/cobot6/cobot6.urdf",
                                  kData / "end_effectors" / c.tool / (std::string(c.tool) + ".urdf"), tmp.path());
  PickCell cell(model, c.brick_at, c.yaw);
  Engine& e = cell.e;
  // Read before any step; the targets and the final height check are measured from here.
  const Vec3 brick = e.get_base_position_and_orientation(cell.brick).position;
  std::function<void()> pick;

  if (std::string(c.tool) == "gripper") {
    // As the gripper does it: a gear between the fingers, both motors aimed every step.
    std::map<std::string, int> index = joint_indices(e, cell.robot);
    const engine::JointInfo d = e.get_joint_info(cell.robot, index.at("gripper_finger_left_joint"));
    const engine::JointInfo m = e.get_joint_info(cell.robot, index.at("gripper_finger_right_joint"));
    engine::GearChange change;
    change.gear_ratio = 1;
    change.max_force = m.joint_max_force;
    change.erp = 1;
    e.change_constraint(e.create_gear_constraint(cell.robot, d.joint_index, cell.robot, m.joint_index), change);
    // Copies d and m, because the function is still called after this block has ended. The engine
    // and the cell are held by reference and live until the test is over.
    auto aim = [&e, &cell, d, m](bool pickup) {
      for (const engine::JointInfo& j : {d, m}) {
        engine::MotorCommand command;
        command.joint_index = j.joint_index;
        command.target_position = j.joint_lower_limit + (pickup ? -1 : 1) * j.joint_upper_limit;
        command.force = j.joint_max_force;
        command.max_velocity = j.joint_max_velocity;
        e.set_joint_motor_control(cell.robot, command);
      }
    };
    // The fingers must be open before the arm comes down, or they would land on the brick.
    cell.tool_step = [aim] { aim(false); };
    cell.move_to(brick + Vec3(0, 0, 0.1));
    cell.move_to(brick);
    // Only swaps what happens in each step. The closing itself takes place in the steps after
    // pick(), and the grip is renewed throughout the lift.
    pick = [&cell, aim] { cell.tool_step = [aim] { aim(true); }; };
  } else {
    // As the suction cup does it: a 2 cm ray along the tool's -z, then a 9.81 N pull every step.
    cell.move_to(brick + Vec3(0, 0, 0.1));
    // The tool stops 11 mm above the brick's centre, so the 20 mm ray ends 9 mm below that centre.
    cell.move_to(brick + Vec3(0, 0, 0.011));
    pick = [&e, &cell] {
      const engine::LinkState s = e.get_link_state(cell.robot, cell.tool);
      const int hit = e.ray_test(s.link_world_position, s.link_world_position + s.link_world_orientation * Vec3(0, 0, -0.02)).body_id;
      // On failure this leaves the lambda alone: tool_step stays empty, the test goes on, and the
      // brick is not lifted.
      ASSERT_EQ(hit, cell.brick);
      cell.tool_step = [&e, &cell, hit] {
        const Vec3 o = e.get_base_position_and_orientation(hit).position;
        // The direction is worked out anew in each step, from the brick's centre to the tool, so
        // the pull follows the arm. Acting at the centre, it does not turn the brick.
        e.apply_external_force(hit, -1, 9.81 * (cell.tool_position() - o).normalized(), o, engine::ForceFrame::World);
      };
    };
  }
  pick();
  // Gives the fingers time to close, or the pull time to draw the brick up, before the arm rises.
  cell.step(180);
  cell.move_to(brick + Vec3(0, 0, 0.15));
  const Vec3 held = e.get_base_position_and_orientation(cell.brick).position;
  // The tool rises to 0.15 above the start. A brick hanging the allowed 0.012 below it is still
  // 0.138 up, so 0.13 leaves a little room.
  EXPECT_GT(held.z(), brick.z() + 0.13) << "lifted";
  EXPECT_LT((held - cell.tool_position()).norm(), 0.012) << "and held at the tool";
}

// The height 0.0049 is 0.1 mm above where a lying brick's centre rests, so it starts clear of the
// ground. The index in the name runs over both tools: the first suction case is suction_3.
INSTANTIATE_TEST_SUITE_P(All, DataEnginePick,
                         ::testing::Values(PickCase{"gripper", {0.45, 0.15, 0.0049}, 0},
                                           PickCase{"gripper", {0.35, -0.2, 0.0049}, 0.3},
                                           PickCase{"gripper", {0.5, 0, 0.0049}, 0.8},
                                           PickCase{"suction", {0.45, 0.15, 0.0049}, 0},
                                           PickCase{"suction", {0.35, -0.2, 0.0049}, 0.3},
                                           PickCase{"suction", {0.5, 0, 0.0049}, 0.8}),
                         [](const auto& case_info) { return std::string(case_info.param.tool) + "_" + std::to_string(case_info.index); });

}  // namespace
}  // namespace vantorel::data_test
