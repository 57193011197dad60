// Forward kinematics without moving the robot, and both planning modes.
#include <gmock/gmock.h>

#include "geometry/rotations.h"
#include "robot_fixture.h"

namespace vantorel {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Eigen::Vector3d;

// Checks predicted tool poses against the pose the arm really takes, then uses the prediction to
// judge planned routes. The first test ties end_pose_from_joint_poses to set_joints and
// get_end_effector_pose; the planning tests rely on that agreement to turn joint vectors from a
// route back into tool poses. Joint plans start from the last commanded joints, so tests that need
// a certain start set it through the record or set_joints before calling plan. The last test
// places the arm by pose instead of by joints.
class RobotKinematics : public RobotScene {};

Vector3d position_of(const Value& pose6) {
  const auto n = numbers(pose6);
  return {n[0], n[1], n[2]};
}

// Orientations are compared as quaternions because Euler triples are not unique: a turn of pi and
// one of -pi about x are the same rotation but differ by 2 pi as numbers.
Eigen::Quaterniond orientation_of(const Value& pose6) {
  const auto n = numbers(pose6);
  return geometry::quat_from_euler({n[3], n[4], n[5]});
}

// One tolerance bounds both the distance between the positions and the angle in radians between
// the orientations. The comparison includes equality, so a tolerance of 0 can be met and asks for
// an unchanged pose.
void expect_same_pose(const Value& a, const Value& b, double tolerance) {
  EXPECT_LE((position_of(a) - position_of(b)).norm(), tolerance) << json_text(a) << " vs " << json_text(b);
  EXPECT_LE(orientation_of(a).angularDistance(orientation_of(b)), tolerance) << json_text(a) << " vs " << json_text(b);
}

TEST_F(RobotKinematics, EndPoseFromJointPosesIsThePoseThatSetJointsGives) {
  struct Case {
    std::string tool;
    Value pos, rot;
  };
  const std::vector<Case> cases{
      {"", Value::list({0.3, -0.2, 0.5}), Value::list({0, 0, 0.7})},        // turned and raised base
      {kGripper, Value::list({-0.1, 0.4, 0.8}), Value::list({0.2, -0.3, 1.9})},  // tilted too
      {"end_effectors/rotator/rotator.urdf", Value::list({0, 0, 0.2}), Value::list({0, 0, -1.2})},
  };
  const std::vector<std::vector<double>> vectors{
      {0, 0, 0, 0, 0, 0, 0}, {0.4, -1.2, 1.5, -1.7, -1.5, 0.3, 0.5}, {-2.0, -0.6, -1.2, 0.8, 1.2, -2.0, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("tool " + c.tool);
    auto robot = make_robot(robot_record(R"({"end_effector": ")" + c.tool + R"("})", kShortArm, c.pos, c.rot));
    step(*robot, 30);  // fingers moving: they keep their present positions
    for (const auto& q : vectors) {
      // Each vector holds seven values and is cut to the tool's used joints: the rotator adds a
      // seventh, the other two cases take six.
      const Value v = Value::list(std::vector<Value>(q.begin(), q.begin() + long(robot->used_count())));
      // Read again for each vector, because the set_joints of the previous pass has moved the arm.
      // The prediction is also made before set_joints, so it cannot simply echo the body's present
      // pose.
      const Value before = robot->get_end_effector_pose();
      const Value predicted = robot->end_pose_from_joint_poses(v);
      expect_same_pose(robot->get_end_effector_pose(), before, 0);  // the robot has not moved
      robot->set_joints(v);
      expect_same_pose(predicted, robot->get_end_effector_pose(), 1e-9);
    }
  }
}

TEST_F(RobotKinematics, EndPoseFromJointPosesNeedsAValueForEveryUsedJointOnTheToolChain) {
  auto robot = make_robot(robot_record());
  // Five values cover used joints 0 to 4, so joint 5 is the first one without a value and the
  // message must name it.
  EXPECT_THAT([&] { robot->end_pose_from_joint_poses(Value::list({0.1, 0.2, 0.3, 0.4, 0.5})); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("no value for used joint 5")));
  EXPECT_NO_THROW(robot->end_pose_from_joint_poses(Value::list({0.1, 0.2, 0.3, 0.4, 0.5, 0.6})));
}

TEST_F(RobotKinematics, JointPlanInterpolatesFromTheLastCommandTowardsTheSolve) {
  auto robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0]})"));
  const Value start = Value::list({0.3, -1.0, 1.2, -1.6, -1.5, 0.2});
  robot->set_joints(start);
  const Value goal = Value::list({0.8, -1.3, 1.6, -1.8, -1.5, 0.6});
  // Deriving the target from a joint vector guarantees that the arm can reach it.
  const Value target = robot->end_pose_from_joint_poses(goal);
  const auto t = numbers(target);
  const Value route = robot->plan(Value::list({t[0], t[1], t[2]}), Value::list({t[3], t[4], t[5]}), "joint");
  ASSERT_EQ(route.items().size(), 180u);
  EXPECT_EQ(numbers(route.items().front()), numbers(start));
  // The solve reaches the target; the last point is 179/180 of the way to it.
  const std::vector<double> c = numbers(start), last = numbers(route.items().back());
  std::vector<double> e(6);
  // Undoes the shortfall of the last point to recover the solve. If joint 0 goes from 0.3 to 0.8,
  // the last point holds 0.3 + 0.5 * 179 / 180 = 0.7972, and scaling the difference by 180 / 179
  // gives 0.8 again. Poses are compared afterwards, since a solve may reach the target with other
  // joint values than goal.
  for (int i = 0; i < 6; ++i) e[i] = c[i] + (last[i] - c[i]) * 180 / 179;
  expect_same_pose(robot->end_pose_from_joint_poses(Value::list(std::vector<Value>(e.begin(), e.end()))), target, 1e-5);
  for (const Value& point : route.items()) EXPECT_EQ(point.items().size(), 6u);

  // After restore() the motors head home, and planning starts from there, not from the
  // interrupted command.
  robot->restore();
  step(*robot, 20);
  const Value again = robot->plan(Value::list({t[0], t[1], t[2]}), Value::list({t[3], t[4], t[5]}), "joint");
  // The exact match shows that the route starts at the commanded home pose and not at joint
  // positions measured on the way there.
  EXPECT_EQ(numbers(again.items().front()), (std::vector<double>{0, -1.2, 1.4, -1.7, -1.57, 0}));
}

TEST_F(RobotKinematics, StraightPlanFollowsTheLineAndStopsShortOfTheTarget) {
  auto robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0]})"));
  const Value start_pose = robot->get_end_effector_pose();
  const Vector3d p0 = position_of(start_pose);
  const Vector3d target = p0 + Vector3d(0.05, -0.08, -0.06);
  // Multiplying on the right turns the tool by 0.4 rad about its own x axis, so the route has to
  // change orientation as well as position.
  const Vector3d euler = geometry::euler_from_quat(orientation_of(start_pose) * Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Vector3d::UnitX())));
  const Value route = robot->plan(list_of(target), list_of(euler), "line");
  ASSERT_EQ(route.items().size(), 180u);
  for (std::size_t n = 0; n < 180; n += 1) {
    // Point 0 is the start, point 90 lies halfway and point 179 is one step short. The line is
    // about 0.112 long, so neighbouring points are some 0.0006 apart and the 1e-4 tolerance would
    // catch a route shifted by one point.
    const Vector3d expected = p0 + (double(n) / 180) * (target - p0);
    EXPECT_LT((position_of(robot->end_pose_from_joint_poses(route.items()[n])) - expected).norm(), 1e-4) << n;
  }
  expect_same_pose(robot->end_pose_from_joint_poses(route.items().front()), start_pose, 1e-4);
}

TEST_F(RobotKinematics, StraightPlanKeepsTheStartOrientationAtAHalfTurn) {
  auto robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0]})"));
  const Value start_pose = robot->get_end_effector_pose();
  const Eigen::Quaterniond q0 = orientation_of(start_pose);
  // Half a turn about an axis at right angles to q0's: the quaternions are orthogonal.
  const Eigen::Quaterniond turned = q0 * Eigen::Quaterniond(Eigen::AngleAxisd(M_PI, Vector3d::UnitX()));
  // Guards the special case itself: with a dot product of about zero, neither way round is
  // shorter, so interpolation has no preferred direction.
  ASSERT_LT(std::abs(q0.coeffs().dot(turned.coeffs())), 1e-5);
  const Vector3d target = position_of(start_pose) + Vector3d(0, 0, 0.05);
  const Value route = robot->plan(list_of(target), list_of(geometry::euler_from_quat(turned)), "line");
  for (std::size_t n = 0; n < 180; n += 15) {
    // Every sampled point is measured against q0, so the tool must not begin to turn although the
    // requested orientation is half a turn away.
    EXPECT_LT(orientation_of(robot->end_pose_from_joint_poses(route.items()[n])).angularDistance(q0), 1e-3) << n;
  }
}

// Neighbouring points of a straight route stay on one solution branch: no joint jumps.
TEST_F(RobotKinematics, StraightRoutesAcrossTheWorkspaceStayOnOneBranch) {
  auto robot = make_robot(robot_record());
  struct Route {
    std::vector<double> from, to;  // joint vectors whose tool poses the route joins
  };
  const std::vector<Route> routes{
      {{0.3, -2.2, 1.5, -0.9, -1.57, 0.2}, {-0.4, -2.0, 1.2, -0.8, -1.57, 0.0}},   // across the front
      {{1.2, -2.4, 1.9, -1.1, -1.2, 0.5}, {1.6, -1.9, 1.0, -0.6, -1.6, 0.1}},     // reaching out sideways
      {{-1.0, -1.0, -1.4, 0.9, 1.4, -0.3}, {-0.8, -1.1, -1.25, 0.75, 1.3, -0.1}}, // elbow down
      {{2.5, -2.6, 2.2, -1.5, -1.0, 1.0}, {2.0, -2.1, 1.6, -1.0, -1.4, 0.4}},    // behind the base
      {{0.5, -2.0, 1.5, -1.0, -1.57, 0.3}, {0.5, -2.3, 1.9, -1.1, -1.57, 0.3}},   // up and down
  };
  for (const Route& r : routes) {
    const Value from = Value::list(std::vector<Value>(r.from.begin(), r.from.end()));
    const Value to = Value::list(std::vector<Value>(r.to.begin(), r.to.end()));
    SCOPED_TRACE(json_text(from) + " -> " + json_text(to));
    // Puts the arm at the start of this route; otherwise the plan would begin where the previous
    // case left the command.
    robot->set_joints(from);
    const Value start = robot->get_end_effector_pose(), target = robot->end_pose_from_joint_poses(to);
    const auto t = numbers(target);
    const Value route = robot->plan(Value::list({t[0], t[1], t[2]}), Value::list({t[3], t[4], t[5]}), "line");
    double biggest = 0;
    for (std::size_t n = 1; n < route.items().size(); ++n) {
      const auto a = numbers(route.items()[n - 1]), b = numbers(route.items()[n]);
      // Differences are taken raw, without wrapping angles, so a joint that flips by a full turn
      // counts as a jump too.
      for (std::size_t i = 0; i < a.size(); ++i) biggest = std::max(biggest, std::abs(a[i] - b[i]));
    }
    // The largest joint change between any listed pair is 0.9 rad, an average of 0.005 per point
    // over 180 points. The bound leaves ten times that for uneven motion, yet a switch to another
    // arm configuration would exceed it.
    EXPECT_LT(biggest, 0.05) << "largest joint step between neighbouring points";
    const Vector3d p0 = position_of(start), p1 = position_of(target);
    for (std::size_t n = 0; n < 180; n += 20) {
      const Vector3d reached = position_of(robot->end_pose_from_joint_poses(route.items()[n]));
      EXPECT_LT((reached - (p0 + (p1 - p0) * double(n) / 180)).norm(), 1e-4) << "point " << n;
    }
  }
}

TEST_F(RobotKinematics, SetEndEffectorPosePutsTheArmThereAtOnce) {
  auto robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.7, -1.57, 0]})"));
  // The turn of pi about x points the tool's z axis downwards. No physics step follows, so the
  // pose must hold without the motors having moved anything.
  robot->set_end_effector_pose(Value::list({0.25, 0.1, 0.1, M_PI, 0, 0.3}));
  expect_same_pose(robot->get_end_effector_pose(), Value::list({0.25, 0.1, 0.1, M_PI, 0, 0.3}), 1e-4);
  // The looser 1e-4 above allows for the error of the solve. Here the reported joints and the
  // body's pose describe the same state, so they must agree far more closely.
  expect_same_pose(robot->end_pose_from_joint_poses(robot->get_joints()), robot->get_end_effector_pose(), 1e-9);
  EXPECT_THAT([&] { robot->set_end_effector_pose(Value::list({0.25, 0.1, 0.1})); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("pose needs six values [x, y, z, rx, ry, rz], got 3")));
}

}  // namespace
}  // namespace vantorel
