// The Robot kind: its record, the assembly's joint lists and reset pose, reassembly, joint control.
#include <gmock/gmock.h>

#include "robot_fixture.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Checks how a robot is assembled from its record, how it is rebuilt when the tool changes, and
// how joint commands reach the physics body. The assembly yields two joint lists: the active ones,
// which size the damping, and the used ones, which size the reset pose and are what set_joints and
// get_joints address. Tests compare the robot's own answers with the engine's joint states, and
// follow rebuilds through the "robot urdf" lines in the log. A rebuild replaces the body, so ids
// and poses have to be read again after it.
class RobotTest : public RobotScene {};

TEST_F(RobotTest, RecordGetsDefaultsAndPropertiesListTheKeysInOrder) {
  auto robot = make_robot(robot_record(R"({"current_joint_poses": [1, 1, 1, 1, 1, 1]})"));
  const Record& profile = robot->profile().as_record();
  // The profile is the stored record with defaults filled in, while properties() describes the
  // live robot. The empty list here therefore stands beside a six-value reset pose in the
  // properties.
  EXPECT_EQ(profile.at("reset_joint_poses"), Value::list()) << "the record keeps what it had until a save";
  EXPECT_EQ(profile.at("end_effector"), Value(""));
  EXPECT_EQ(profile.at("speed"), Value(1.0));
  const Value p = robot->properties();
  // Comparing whole key vectors fixes the order as well as the set of keys.
  EXPECT_EQ(p.as_record().keys(),
            (std::vector<std::string>{"kind", "name", "base", "pos", "rot", "scale", "user_data", "speed",
                                      "end_effector", "joint_damping", "current_joint_poses", "reset_joint_poses",
                                      "end_effector_pos", "end_effector_rot"}));
  EXPECT_EQ(p.as_record().at("kind"), Value("Robot"));
  EXPECT_EQ(p.as_record().at("current_joint_poses"), Value::list({0, 0, 0, 0, 0, 0}))
      << "a recorded pose is ignored: the robot starts in its reset pose";
  const Value pose = robot->get_end_effector_pose();
  EXPECT_EQ(p.as_record().at("end_effector_pos"), Value::list({pose.items()[0], pose.items()[1], pose.items()[2]}));
  EXPECT_EQ(p.as_record().at("end_effector_rot"), Value::list({pose.items()[3], pose.items()[4], pose.items()[5]}));
}

TEST_F(RobotTest, ListsAreCutOrPaddedWithIntegerZeros) {
  struct Case {
    std::string keys;
    Value damping, reset;
  };
  // The two lists have different lengths to fit: damping takes one value per active joint, the
  // reset pose one per used joint. With the gripper that makes eight and six, as the two fingers
  // are active but not used. In the second case the seventh reset value, 0.5, is dropped.
  const std::vector<Case> cases{
      {R"({"joint_damping": [0.5], "reset_joint_poses": [0.1, -0.5]})", Value::list({0.5, 0, 0, 0, 0, 0}),
       Value::list({0.1, -0.5, 0, 0, 0, 0})},
      {R"({"joint_damping": [1, 2, 3, 4, 5, 6, 7, 8], "reset_joint_poses": [0, -1, 1, 0, 0, 0, 0.5]})",
       Value::list({1, 2, 3, 4, 5, 6}), Value::list({0, -1, 1, 0, 0, 0})},
      {R"({"end_effector": ")" + kGripper + R"(", "reset_joint_poses": [0.2]})",
       Value::list({0, 0, 0, 0, 0, 0, 0, 0}), Value::list({0.2, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto robot = make_robot(robot_record(c.keys));
    const Value p = robot->properties();
    EXPECT_EQ(p.as_record().at("joint_damping"), c.damping);
    EXPECT_EQ(p.as_record().at("reset_joint_poses"), c.reset);
    EXPECT_EQ(robot->get_joints(), c.reset);
    const std::vector<double> reset = numbers(c.reset);
    for (std::size_t k = 0; k < reset.size(); ++k) {
      // Value k belongs to the k-th used joint, whose engine index may differ from k, so the
      // lookup goes through used_joint_indexes. This shows that the pose reached the body and not
      // just the robot's own list.
      EXPECT_DOUBLE_EQ(scene.engine().get_joint_state(robot->id(), robot->used_joint_indexes()[k]).position, reset[k]);
    }
  }
}

// A joint is used when it can move and its index is below the link count L. The short arm has L =
// 7, so the rotator's joint 6 counts while the gripper's fingers at 7 and 8 do not.
TEST_F(RobotTest, UsedJointsAreTheMovableOnesBelowTheArmsLinkCount) {
  struct Case {
    std::string base, tool;
    std::vector<int> active, used;
    int tool_link;
  };
  const std::vector<Case> cases{
      {kShortArm, "", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 5},
      // The gripper's first joint (index 6) is fixed; its fingers (7, 8) are active only.
      {kShortArm, kGripper, {0, 1, 2, 3, 4, 5, 7, 8}, {0, 1, 2, 3, 4, 5}, 9},
      // A movable first tool joint right below the mounting link has index L - 1 = 6: used.
      {kShortArm, "end_effectors/rotator/rotator.urdf", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}, 7},
      // On a pedestal the first joint is fixed; L = 8 takes in all six arm joints.
      {"robots/short_arm/short_arm_fixed_first.urdf", "", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.tool);
    auto robot = make_robot(robot_record(R"({"end_effector": ")" + c.tool + R"("})", c.base));
    EXPECT_EQ(robot->active_joint_indexes(), c.active);
    EXPECT_EQ(robot->used_joint_indexes(), c.used);
    EXPECT_EQ(robot->tool_link(), c.tool_link);
    // The reset pose has to keep the length of the used list, or its values could not be matched
    // to joints one to one.
    EXPECT_EQ(robot->reset_joint_poses().items().size(), c.used.size());
  }
}

TEST_F(RobotTest, SetJointsAddressesTheUsedJointsInOrder) {
  auto robot = make_robot(robot_record("{}", "robots/short_arm/short_arm_fixed_first.urdf"));
  // Joint 0 of this arm is fixed, so the first value goes to engine joint 1 and the sixth to joint
  // 6. The seventh, 9.0, has no joint to go to.
  robot->set_joints(Value::list({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 9.0}));
  EXPECT_EQ(robot->get_joints(), Value::list({0.1, -0.2, 0.3, -0.4, 0.5, -0.6})) << "extra values are ignored";
  for (int j = 1; j <= 6; ++j) {
    // Rebuilds the commanded values from the index: joint 1 gives 0.1, joint 2 gives -0.2, joint 3
    // gives 0.3. Products such as 0.1 * 3 are not exactly the literal, which the double comparison
    // tolerates.
    EXPECT_DOUBLE_EQ(scene.engine().get_joint_state(robot->id(), j).position, (j % 2 ? 0.1 : -0.1) * j) << j;
  }
  try {
    robot->set_joints(Value::list({0.1, 0.2, 0.3}));
    ADD_FAILURE() << "too few values";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("3 values for 6 used joints"));
  }
  EXPECT_EQ(robot->get_joints().items().size(), 6u) << "a refused command changes nothing";
}

TEST_F(RobotTest, SetSpeedRoundsHalfToEvenAndIgnoresZero) {
  auto robot = make_robot(robot_record());
  const std::vector<std::pair<Value, Value>> cases{{0.5, 1.0},   {-0.5, 1.0}, {0, 1.0},   {-0.49, 1.0},
                                                   {0.51, 0.51}, {-2, -2},    {1.5, 1.5}, {2.5, 2.5}};
  for (const auto& [given, expected] : cases) {
    // Back to 1.0 before each case, so that an ignored value shows up as 1.0 and not as the speed
    // of the case before.
    robot->set_speed(Value(1.0));
    robot->set_speed(given);
    EXPECT_EQ(robot->properties().as_record().at("speed"), expected) << json_text(given);
  }
}

TEST_F(RobotTest, SetEndEffectorReassemblesAtOnce) {
  auto robot = make_robot(robot_record(R"({"reset_joint_poses": [0.3, -0.6, 0.9, 0, 0.4, 0]})"));
  // make_robot does not register the robot, and the lookup by id below needs it in the registry.
  scene.registry().add(robot);
  EXPECT_THAT(log.text(), HasSubstr("robot urdf "));
  // Moves the arm away from its reset pose; without this, finding the reset pose after the rebuild
  // would prove nothing.
  robot->set_joints(Value::list({1, 1, 1, 1, 1, 1}));
  auto lines = [this] {
    const std::string text = log.text();
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
  };
  // Counted after the first assembly has logged its line, so each later difference counts rebuilds
  // alone.
  const std::size_t lines_before = lines();

  robot->set_end_effector(kSuction);
  EXPECT_EQ(lines(), lines_before + 1) << "one robot urdf line";
  // The exact list leaves no room for a leftover body. The id is asked for anew because the
  // rebuilt robot is a new body.
  EXPECT_EQ(scene.engine().body_ids(), (std::vector<int>{scene.plane(), robot->id()})) << "the old body is gone";
  EXPECT_EQ(scene.registry().find_by_id(robot->id()), robot.get()) << "the registry follows the new body";
  EXPECT_EQ(robot->end_effector_obj().kind(), std::string("Suction"));
  EXPECT_EQ(robot->get_joints(), Value::list({0.3, -0.6, 0.9, 0, 0.4, 0})) << "the reset pose again";
  EXPECT_EQ(robot->lines().size(), 3u) << "tool axes redrawn";
  EXPECT_EQ(robot->profile().as_record().at("end_effector"), Value("")) << "the record changes only at a save";

  robot->set_end_effector(kSuction);
  EXPECT_EQ(lines(), lines_before + 2) << "the same path rebuilds too";
  robot->set_end_effector("");
  EXPECT_EQ(robot->end_effector_obj().kind(), std::string("EndEffector"));
}

TEST_F(RobotTest, EachAssemblyReplacesItsModelFileInTheTemporaryDirectory) {
  auto robot = make_robot(robot_record());
  robot->set_end_effector(kGripper);
  std::vector<std::string> files;
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    // The prefix is 11 characters long, so the rest of the line is the path. Any other line in the
    // log stops the test, since cutting it would give a false path.
    ASSERT_EQ(line.rfind("robot urdf ", 0), 0u) << line;
    files.push_back(line.substr(11));
  }
  // Has to stop the test on failure, because both entries are indexed below.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  EXPECT_FALSE(std::filesystem::exists(files[0])) << "the previous model goes with the rebuild";
  EXPECT_TRUE(std::filesystem::is_regular_file(files[1]));
  EXPECT_EQ(std::filesystem::path(files[1]).parent_path(), tmp.path());
  // The robot was not put in the registry here, so dropping this pointer is what destroys it.
  robot.reset();
  EXPECT_FALSE(std::filesystem::exists(files[1])) << "and the last with the robot";
}

TEST_F(RobotTest, AGearOnAMissingJointFailsTheAssemblyNamingTheTool) {
  test::TempDir dir("vantorel-robot");
  // A tool whose single joint, a, is geared to a joint name that the model does not contain.
  const auto tool = dir.write_file("lost.urdf", R"(<robot kind="Gripper"><link name="m"/><link name="f"/>)"
                                                R"(<joint name="a" type="prismatic"><parent link="m"/><child link="f"/>)"
                                                R"(<axis xyz="0 1 0"/><limit lower="0" upper="0.01" effort="1" velocity="1"/>)"
                                                R"(<mimic joint="nowhere"/></joint></robot>)");
  try {
    make_robot(robot_record(R"({"end_effector": ")" + tool.string() + R"("})"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The message has to carry both the tool's path and the joint's name, so that the faulty file
    // can be found from the error alone.
    EXPECT_THAT(e.what(), HasSubstr(tool.string()));
    EXPECT_THAT(e.what(), HasSubstr("'nowhere'"));
  }
  EXPECT_EQ(scene.engine().body_ids(), std::vector<int>{scene.plane()}) << "the failed robot left no body";
}

TEST_F(RobotTest, RestoreDrivesBackToTheResetPoseAndReleases) {
  auto robot = make_robot(robot_record(R"({"end_effector": ")" + kGripper + R"("})"));
  // Gives the gripper time to open before it is told to pick.
  step(*robot, 200);
  robot->set_joints(Value::list({0.5, -0.5, 0.5, 0, 0, 0}));
  robot->end_effector_obj().do_(true);
  robot->signal_home();  // a route still queued
  robot->restore();
  // Read before any physics step, so these zeros are the commanded pose; the body itself only gets
  // there during the steps that follow.
  EXPECT_EQ(robot->get_joints(), Value::list({0, 0, 0, 0, 0, 0})) << "the record holds where the motors drive";
  EXPECT_FALSE(robot->end_effector_obj().get_properties().as_record().at("picking").as_bool());
  step(*robot, 360);
  // Only the used joints are checked, as the fingers are not part of the reset pose.
  for (std::size_t k = 0; k < robot->used_count(); ++k) {
    EXPECT_NEAR(scene.engine().get_joint_state(robot->id(), robot->used_joint_indexes()[k]).position, 0, 1e-3)
        << "joint " << k << " driven home by the motors";
  }
}

}  // namespace
}  // namespace vantorel
