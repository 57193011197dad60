// Grippers, suction cups and the null tool, alone and on a robot that picks a brick.
#include <gmock/gmock.h>

#include "geometry/rotations.h"
#include "objects/robot/end_effectors/gripper.h"
#include "objects/robot/end_effectors/suction.h"
#include "robot_fixture.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using namespace testing;
using Eigen::Vector3d;

class EndEffectorTest : public RobotScene {
 protected:
  // Drives the used joints along `route`, one point per physics step, then lets the arm settle.
  void follow(Robot& robot, const Value& route, int settle = 60) {
    // A point holds one position for each used joint, in the order of used_joint_indexes(), so
    // entry k of the point belongs to entry k of that list.
    for (const Value& point : route.items()) {
      const auto q = numbers(point);
      std::vector<engine::MotorCommand> commands(q.size());
      for (std::size_t k = 0; k < q.size(); ++k) {
        commands[k].joint_index = robot.used_joint_indexes()[k];
        commands[k].target_position = q[k];
      }
      // All joints get their targets in one call before the step, so they advance together along
      // the route.
      scene.engine().set_joint_motor_control_array(robot.id(), commands);
      step(robot, 1);
    }
    step(robot, settle);
  }
  // A straight tool move towards `p` with the tool's z axis up (a downward-facing tool); a route
  // ends 1/180 of the way short of its target.
  void move_to(Robot& robot, const Vector3d& p) {
    // Measured before the move, because the expected end depends on where the tool really started.
    // Lowering it by 0.08 stops 0.08 / 180, about 0.44 mm, above p, which the tolerance below
    // could hide; a longer move of 0.36 would end 2 mm short and needs the correction.
    const Vector3d start = tool_position(robot);
    follow(robot, robot.plan(list_of(p), Value::list({0, 0, 0}), "line"));
    const Vector3d end = start + (p - start) * 179 / 180;
    EXPECT_LT((tool_position(robot) - end).norm(), 1e-3) << "tool short of " << end.transpose();
  }
  Vector3d tool_position(const Robot& robot) const { return robot.tool_pose().p_WT; }
  int brick_at(const Vector3d& p) {
    return scene.engine().load_urdf(kBrick, p, geometry::quat_from_euler({0, 0, 0.3}), false);
  }
  Vector3d body_position(int body) const { return scene.engine().get_base_position_and_orientation(body).position; }

  // A fragment of a JSON record without braces. The tests put it between "{" and a comma.
  const std::string home = R"("reset_joint_poses": [0, -1.2, 1.4, -1.77, -1.57, 0])";
};

TEST_F(EndEffectorTest, GripperTargetsFollowTheLimitsAndMultipliers) {
  auto robot = make_robot(robot_record(R"({"end_effector": "end_effectors/geared/geared.urdf"})"));
  // The cast to a reference throws if the tool is not a gripper, so a wrong tool kind cannot go
  // unnoticed.
  auto& gripper = dynamic_cast<robot::Gripper&>(robot->end_effector_obj());
  auto targets = [&](bool pickup) {
    std::vector<std::pair<std::string, double>> out;
    for (const engine::MotorCommand& c : gripper.targets(pickup)) {
      out.emplace_back(scene.engine().get_joint_info(robot->id(), c.joint_index).joint_name, c.target_position);
    }
    return out;
  };
  using Targets = std::vector<std::pair<std::string, double>>;
  // Each gear adds two commands, first the joint that is followed and then its follower, so finger
  // a appears twice. Finger b has multiplier -1 and mirrors a: -0.8 becomes 0.8. Finger c has
  // multiplier 1 and moves the same way as a, but stops at -0.03 when picking and at 0.01 when
  // releasing.
  EXPECT_EQ(targets(true), (Targets{{"geared_finger_a_joint", -0.8},
                                    {"geared_finger_b_joint", 0.8},
                                    {"geared_finger_a_joint", -0.8},
                                    {"geared_finger_c_joint", -0.03}}));
  EXPECT_EQ(targets(false), (Targets{{"geared_finger_a_joint", 0.8},
                                     {"geared_finger_b_joint", -0.8},
                                     {"geared_finger_a_joint", 0.8},
                                     {"geared_finger_c_joint", 0.01}}));
  EXPECT_EQ(robot->used_joint_indexes().size(), 7u) << "finger a hangs right below the mounting link";
}

TEST_F(EndEffectorTest, ARobotWithANewGripperIsBusyFor181Steps) {
  auto robot = make_robot(robot_record(R"({"end_effector": ")" + kGripper + R"("})"));
  EXPECT_FALSE(robot->end_effector_obj().idle()) << "it starts opening";
  // Step 180 must still find it busy and step 181 idle, which pins the count from both sides.
  step(*robot, 180);
  EXPECT_FALSE(robot->idle());
  step(*robot, 1);
  EXPECT_TRUE(robot->idle());
  EXPECT_EQ(json_text(robot->end_effector_obj().get_properties()), R"({"king": "Gripper", "picking": false})");

  robot->end_effector_obj().do_(true);
  EXPECT_EQ(json_text(robot->end_effector_obj().get_properties()), R"({"king": "Gripper", "picking": true})");
  step(*robot, 90);
  // Reversing half-way does not restart the count: 90 + 90 steps are still busy and one more ends
  // it. A restart would leave 91 steps to go at that point.
  robot->end_effector_obj().do_(false);  // the count goes on
  step(*robot, 90);
  EXPECT_FALSE(robot->idle());
  step(*robot, 1);
  EXPECT_TRUE(robot->idle());
}

TEST_F(EndEffectorTest, TheNullToolNeverActs) {
  auto robot = make_robot(robot_record());
  EXPECT_EQ(json_text(robot->end_effector_obj().get_properties()), R"({"king": "EndEffector"})");
  // Asking the null tool to pick starts no count, so it is idle at once, before any step.
  robot->end_effector_obj().do_(true);
  EXPECT_TRUE(robot->end_effector_obj().idle());
  step(*robot, 1);
  EXPECT_TRUE(robot->idle());
}

TEST_F(EndEffectorTest, GripperClosesOnABrickAndLiftsIt) {
  // Within the short arm's easy reach with the 16 cm gripper pointing down.
  auto robot = make_robot(robot_record("{" + home + R"(, "end_effector": ")" + kGripper + R"("})"));
  const int brick = brick_at({0.24, 0.05, 0.0049});
  step(*robot, 181);  // opened
  // Read after the steps above, so the brick has come to rest and the moves aim at where it really
  // lies.
  const Vector3d b = body_position(brick);
  // Goes to a point above the brick first and then straight down, so that the fingers pass on
  // either side of it and do not push it away.
  move_to(*robot, b + Vector3d(0, 0, 0.08));
  move_to(*robot, b);
  robot->end_effector_obj().do_(true);
  step(*robot, 181);
  EXPECT_TRUE(robot->idle());
  move_to(*robot, b + Vector3d(0, 0, 0.07));
  // The tool rises by 0.07, and the brick has to follow for more than 0.05 of that.
  EXPECT_GT(body_position(brick).z(), b.z() + 0.05) << "lifted";
  EXPECT_LT((body_position(brick) - tool_position(*robot)).norm(), 0.015) << "held between the fingers";
}

TEST_F(EndEffectorTest, SuctionLiftsABrickFromBelowItAndDropsItOnRelease) {
  auto robot = make_robot(robot_record("{" + home + R"(, "end_effector": ")" + kSuction + R"("})"));
  const int brick = brick_at({0.26, -0.05, 0.0049});
  step(*robot, 30);
  const Vector3d b = body_position(brick);
  move_to(*robot, b + Vector3d(0, 0, 0.08));
  // Stops 11 mm above the brick's centre. That is close enough for the cup, which finds nothing
  // beyond 2 cm.
  move_to(*robot, b + Vector3d(0, 0, 0.011));
  robot->end_effector_obj().do_(true);
  EXPECT_FALSE(robot->end_effector_obj().idle()) << "the ray found the brick";
  step(*robot, 91);
  EXPECT_TRUE(robot->idle());
  move_to(*robot, b + Vector3d(0, 0, 0.07));
  EXPECT_GT(body_position(brick).z(), b.z() + 0.05) << "lifted";
  EXPECT_LT((body_position(brick) - tool_position(*robot)).norm(), 0.015) << "held at the cup";
  // Letting go needs no waiting for the cup. The steps that follow only give the brick time to
  // fall.
  robot->end_effector_obj().do_(false);
  step(*robot, 180);
  EXPECT_LT(body_position(brick).z(), 0.02) << "dropped";
}

// The states of a suction cup and what moves it between them.
TEST_F(EndEffectorTest, SuctionStateTable) {
  auto robot = make_robot(robot_record("{" + home + R"(, "end_effector": ")" + kSuction + R"("})"));
  auto& cup = robot->end_effector_obj();
  auto picking = [&] { return cup.get_properties().as_record().at("picking").as_bool(); };
  EXPECT_TRUE(cup.idle()) << "a new cup does not act";
  EXPECT_FALSE(picking());

  // Nothing within 2 cm: picking, still idle, no body pulled.
  cup.do_(true);
  EXPECT_TRUE(picking());
  EXPECT_TRUE(cup.idle());

  // A brick held fixed right below the cup: busy for 91 updates, pulling.
  const Vector3d tcp = tool_position(*robot);
  // The brick is 15 mm below the tool point, inside the 2 cm range that was empty for the first
  // do_(true).
  const int brick = scene.engine().load_urdf(kBrick, tcp - Vector3d(0, 0, 0.015), Eigen::Quaterniond::Identity(), false);
  // Without gravity the brick moves only if the cup pulls it, which makes the positions checked
  // below tell of the pull alone.
  scene.engine().set_gravity({0, 0, 0});
  cup.do_(true);
  EXPECT_FALSE(cup.idle());
  step(*robot, 90);
  EXPECT_FALSE(robot->idle());
  step(*robot, 1);
  EXPECT_TRUE(robot->idle()) << "idle and still pulling";
  EXPECT_LT((body_position(brick) - tcp).norm(), 0.012) << "pulled to the cup";

  // do(True) with nothing on the ray keeps the old pull.
  scene.engine().reset_base_position_and_orientation(brick, tcp + Vector3d(0.05, 0, -0.05), Eigen::Quaterniond::Identity());
  cup.do_(true);
  EXPECT_TRUE(cup.idle());
  step(*robot, 20);
  EXPECT_LT((body_position(brick) - tcp).norm(), 0.05) << "still pulled towards the tool";

  // do(False) stops the force at once and does not make the cup busy.
  scene.engine().reset_base_position_and_orientation(brick, tcp + Vector3d(0.05, 0, -0.05), Eigen::Quaterniond::Identity());
  cup.do_(false);
  EXPECT_TRUE(cup.idle());
  EXPECT_FALSE(picking());
  step(*robot, 20);
  // The start is the same as in the pulling case, so the only difference is the release. The tight
  // tolerance also needs the brick to be at rest after the reset.
  EXPECT_LT((body_position(brick) - (tcp + Vector3d(0.05, 0, -0.05))).norm(), 1e-6) << "no pull in zero gravity";
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The example cell's robot reaches down into the tray, the bin and onto the block with its gripper.
TEST(ExampleCellRobot, ReachesTheTrayTheBinAndTheBlock) {
  // Declared before the scene, which keeps its address, so that it is destroyed after it.
  MemoryLogSink log;
  Scene scene(64, 48, VANTOREL_DATA, ".", &log);
  const std::string text = test::read_file(std::string(VANTOREL_DATA) + "/../scenes/example_cell.json");
  Value robot_record, records = parse_json(text).as_record().at("active_objects");
  // Collects the position of every active object by name, so the targets follow the scene file
  // when objects are moved there. The file has to contain a tray, a bin and a block.
  std::map<std::string, Vector3d> at;
  for (const Value& r : records.items()) {
    const std::string name = r.as_record().at("name").as_string();
    if (r.as_record().at("kind") == Value("Robot")) robot_record = r;
    at[name] = vec3_of(r.as_record().at("pos"), name);
  }
  // The cast is unchecked and relies on the kind "Robot" passed to make_object().
  auto robot = std::static_pointer_cast<Robot>(make_object(scene, "Robot", robot_record));
  const std::vector<std::pair<std::string, Vector3d>> targets{
      {"tray", at["tray"] + Vector3d(0, 0, 0.03)},        {"tray corner", at["tray"] + Vector3d(0.15, 0.1, 0.03)},
      {"bin", at["bin"] + Vector3d(0, 0, 0.03)},          {"block", at["block"] + Vector3d(0, 0, 0.06)}};
  for (const auto& [what, p] : targets) {
    // Position first, then three Euler angles. The turn of 0.3 about z is the one that the
    // rotation check below expects.
    robot->set_end_effector_pose(Value::list({p.x(), p.y(), p.z(), 0, 0, 0.3}));
    EXPECT_LT((robot->tool_pose().p_WT - p).norm(), 1e-3) << what;
    EXPECT_LT(robot->tool_pose().R_WT.angularDistance(geometry::quat_from_euler({0, 0, 0.3})), 1e-3) << what;
  }
  // Removes the file named in the first line of the log. The path is what follows the line's first
  // 11 characters, up to the line break, so a change to that message's wording has to be matched
  // here.
  std::filesystem::remove(log.text().substr(11, log.text().find('\n') - 11));
}

}  // namespace
}  // namespace vantorel
