// A robot run by the workflow runner: a pick move without a positional value takes the pose from
// the detection plugin's result, as the runner hands the plugins' results to every signal.
#include <gmock/gmock.h>

#include "geometry/rotations.h"
#include "robot_fixture.h"
#include "services/workflow.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {

using namespace testing;
using ::testing::HasSubstr;

std::string rows(const geometry::Transform4& X) {
  List out;
  for (int r = 0; r < 4; ++r) out.push_back(Value::list({X(r, 0), X(r, 1), X(r, 2), X(r, 3)}));
  return to_json(Value(std::move(out)), JsonStyle::Reply);
}

class RunnerRobot : public RobotScene {
 protected:
  RunnerRobot() {
    scene.set_record(Value(Record{{"active_objects", Value::list()}}), "");
    robot = make_robot(robot_record(R"({"reset_joint_poses": [0, -1.2, 1.4, -1.77, -1.57, 0], "end_effector": ")" +
                                    kGripper + R"("})"));
    scene.registry().add(robot);
    step(*robot, 181);  // the gripper has opened
  }
  // Ticks of one physics step each while the run goes on.
  void run(int limit = 5000) {
    for (int i = 0; i < limit && scene.has_pending_action(); ++i) scene.update_for_tick(scene.timestep());
  }
  // The document: the plugin checks `points` (listed pick points in the camera's frame, the
  // camera at the world origin), the robot releases, which leaves its Result and hands on no
  // value, and then moves to pick.
  std::string document(const std::string& points) const {
    const std::string I = rows(geometry::Transform4::Identity());
    return R"({"run": "a", "declare": {
        "a": {"name": "Orbisk", "fun": "check", "args": {"eye_to_hand_transform": )" + I + R"(, "pick_points": )" +
           points + R"(}, "next": "b", "alt": [{"err": "failed", "next": "b"}]},
        "b": {"name": "r1", "fun": "place", "next": "c"},
        "c": {"name": "r1", "fun": "pick_move", "args": {"mode": "line", "pickup": true}}}})";
  }
  // The lines that the runner wrote for the call of `fun`: "sig", then "val".
  std::string values_handed_to(const std::string& fun) const {
    const std::string text = log.text();
    const std::size_t sig = text.find("sig " + fun + "\n");
    if (sig == std::string::npos) return "<not called>";
    const std::size_t val = sig + fun.size() + 5;
    return text.substr(val, text.find('\n', val) - val);
  }

  Workflow workflow{scene};
  std::shared_ptr<Robot> robot;
};

TEST_F(RunnerRobot, PickMoveWithoutAValueGoesToTheDetectionPluginsPose) {
  const auto start = numbers(robot->get_end_effector_pose());
  const geometry::Vec3 p(start[0] + 0.03, start[1], start[2] - 0.05);
  const geometry::Transform4 X_CP = geometry::make_transform(p, geometry::matrix_from_euler({0, 0, 0.4}));
  workflow.set(document(std::string("[").append(rows(X_CP)).append("]")));
  workflow.start();
  run();
  EXPECT_THAT(log.text(), HasSubstr("Workflow finished.")) << log.text();
  EXPECT_EQ(values_handed_to("pick_move"), "val ()") << "the release handed on no value";
  const auto tool = numbers(robot->get_end_effector_pose());
  EXPECT_LT((geometry::Vec3(tool[0], tool[1], tool[2]) - p).norm(), 2e-3);
  EXPECT_NEAR(tool[5], 0.4, 0.01);
  EXPECT_EQ(json_text(robot->end_effector_obj().get_properties()), R"({"king": "Gripper", "picking": true})");
}

TEST_F(RunnerRobot, PickMoveWithoutAValueStopsTheRunWhenDetectionFailed) {
  workflow.set(document("[]"));
  workflow.start();
  run();
  EXPECT_EQ(values_handed_to("pick_move"), "val ()");
  EXPECT_THAT(log.text(), HasSubstr("the detection plugin's result is not a pair")) << "('failed',) holds no pose";
  EXPECT_THAT(log.text(), HasSubstr("Workflow stopped!"));
  EXPECT_TRUE(robot->idle()) << "nothing was queued";
}

}  // namespace
}  // namespace vantorel
