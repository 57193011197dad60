// The pick plan's opt-in choices: `clearance` (the grasp with room around it, flat workpieces
// first) and `attempts` (a bound on picks planned for one workpiece), with the shipped gripper.
#include <gmock/gmock.h>

#include "geometry/rotations.h"
#include "ops/binding.h"
#include "robot_fixture.h"

namespace vantorel {
namespace {

using namespace testing;
using Eigen::Vector3d;

class PickPlan : public RobotScene {
 protected:
  PickPlan() {
    robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.77, -1.57, 0], "end_effector": ")" +
                                    kGripper + R"("})"));
    step(*robot, 181);  // the gripper has opened
    below = robot->tool_pose().p_WT + Vector3d(0.05, 0, -0.12);
  }
  // A brick held in place (fixed base) at `p`, turned by `euler`; answers its recognised entry.
  Value brick(const Vector3d& p, const Vector3d& euler = Vector3d::Zero()) {
    scene.engine().load_urdf(kBrick, p, geometry::quat_from_euler(euler), true);
    return Value::tuple({list_of(p), list_of(euler), Value()});
  }
  // Plans with `keywords` (JSON, the pick poses added) and answers the planned route's last point
  // as a tool pose, or the error when the plan fails.
  Value plan(const std::vector<Value>& entries, const std::string& keywords) {
    const std::string json = R"({"pick_poses": [{"pos": [0, 0, 0.05], "rot": [0, 0, 0]},
                                                {"pos": [0.05, 0, 0], "rot": [0, 1.5707963267948966, 0]}], )" +
                             keywords + "}";
    ops::KeywordArguments kwargs;
    for (const auto& [key, value] : parse_json(json).as_record()) kwargs.emplace_back(key, value);
    ops::call(*robot, "signal_pick_plan", {Value::list(entries)}, std::move(kwargs));
    step(*robot, 1);
    const auto& r = robot->result().items();
    if (!r[0].is_none()) return r[0];
    return robot->end_pose_from_joint_poses(r[1].items().back());
  }
  // The pick pose that a plan answers for a brick at `p` and the tool turned by `yaw` about the vertical.
  static bool at(const Value& pose, const Vector3d& p, double yaw) {
    const auto n = numbers(pose);
    const Eigen::Matrix3d R = geometry::matrix_from_euler({n[3], n[4], n[5]});
    const Eigen::Matrix3d expected = Eigen::AngleAxisd(yaw, Vector3d::UnitZ()).toRotationMatrix();
    return (Vector3d(n[0], n[1], n[2]) - (p + Vector3d(0, 0, 0.05))).norm() < 2e-3 &&
           Eigen::AngleAxisd(R.transpose() * expected).angle() < 2e-2;
  }

  std::shared_ptr<Robot> robot;
  Vector3d below;
};

// The open fingers span 71 mm across the tool's y axis. A neighbour 25 mm away along y would sit
// under a finger, so the grasp turns a quarter turn; along x it does not need to. Without
// `clearance` the plan keeps the untouched pose. Each case stands 12 cm from the others.
TEST_F(PickPlan, ClearanceTurnsTheGraspAwayFromANeighbour) {
  struct Case {
    Vector3d neighbour;
    double yaw;
  };
  const std::vector<Case> cases{{{0, 0.025, 0}, M_PI / 2}, {{0, -0.025, 0}, M_PI / 2}, {{0.025, 0, 0}, 0.0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Vector3d w = below + Vector3d(0, 0.12 * double(i) - 0.12, 0);
    const Value target = brick(w);
    brick(w + cases[i].neighbour);
    EXPECT_TRUE(at(plan({target}, R"("clearance": true)"), w, cases[i].yaw)) << "case " << i;
    EXPECT_TRUE(at(plan({target}, R"("clearance": false)"), w, 0)) << "case " << i;
  }
}

// A brick leaning at 30 degrees lies higher than a flat one: the default takes it, `clearance`
// takes the flat one first, approached from straight above.
TEST_F(PickPlan, ClearancePrefersAFlatWorkpieceToAHigherLeaningOne) {
  const Vector3d flat = below, leaning = below + Vector3d(0, 0.1, 0.01);
  const std::vector<Value> entries{brick(flat), brick(leaning, {0.5236, 0, 0})};
  EXPECT_TRUE(at(plan(entries, R"("clearance": true)"), flat, 0));
  const auto n = numbers(plan(entries, "\"x\": 0"));
  EXPECT_LT((Vector3d(n[0], n[1], n[2]) - leaning).norm(), 0.06) << "the default plan goes to the higher brick";
}

// With `attempts` 2 a brick gets two plans; the third fails, and another brick is still planned for.
TEST_F(PickPlan, AttemptsBoundThePlansForOneWorkpiece) {
  const Value first = brick(below), second = brick(below + Vector3d(0, 0.1, -0.01));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(at(plan({first, second}, R"("attempts": 2)"), below, 0)) << i;
  EXPECT_FALSE(plan({first, second}, R"("attempts": 2)").is_string()) << "the lower brick's turn";
  EXPECT_FALSE(plan({first, second}, R"("attempts": 2)").is_string());
  EXPECT_EQ(plan({first, second}, R"("attempts": 2, "clearance": true)"), Value("failed"));
  robot->restore();
  EXPECT_TRUE(at(plan({first}, R"("attempts": 2)"), below, 0)) << "a restore forgets the attempts";
  EXPECT_THROW(plan({first}, R"("attempts": 0)"), std::invalid_argument);
  EXPECT_THROW(plan({first}, R"("attempts": "2")"), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel
