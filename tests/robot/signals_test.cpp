// The motion signals that workflow nodes call: what each queues, the Result it sets, and the
// failures, on the short arm.
#include <gmock/gmock.h>

#include "support/stale_result.h"
#include "geometry/rotations.h"
#include "ops/binding.h"
#include "robot_fixture.h"
#include "scene/workflow_graph.h"

namespace vantorel {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Eigen::Vector3d;

// Each test gets its own robot "r1" with a gripper, stepped 181 times before the test body runs.
// The robot is made in the constructor body because its record is built from home, and a default
// member initializer has run by then.
class RobotSignals : public RobotScene {
 protected:
  RobotSignals() { robot = make_robot(robot_record("{" + home + R"(, "end_effector": ")" + kGripper + R"("})")); step(*robot, 181); }

  // A signal called as the runner calls it: positional values, then keyword entries.
  void signal(const std::string& name, std::vector<Value> positional, const std::string& keywords_json = "{}") {
    // The entries are passed on as a list of pairs in the record's order. "{}" gives an empty
    // list, so a signal without keywords takes the same path.
    ops::KeywordArguments kwargs;
    for (const auto& [key, value] : parse_json(keywords_json).as_record()) kwargs.emplace_back(key, value);
    ops::call(*robot, name, std::move(positional), std::move(kwargs));
  }
  // For keywords that JSON text cannot spell, such as the tuples a detection plugin answers or a
  // node table that the test reads again after the call.
  void signal_with(const std::string& name, std::vector<Value> positional, ops::KeywordArguments kwargs) {
    ops::call(*robot, name, std::move(positional), std::move(kwargs));
  }
  // Steps until the robot is idle; answers the number of steps.
  int run_until_idle(int limit = 2000) {
    // Idleness is checked before each single step, so the count is exact and 0 for a robot that is
    // already idle. Reaching the limit records a failure but still returns, so a move that never
    // ends cannot hang the test run.
    int steps = 0;
    while (!robot->idle() && steps < limit) {
      step(*robot, 1);
      ++steps;
    }
    EXPECT_TRUE(robot->idle()) << "still busy after " << limit << " steps";
    return steps;
  }
  // Six values: the position, then three Euler angles.
  Value tool_pose() { return robot->get_end_effector_pose(); }
  // What a signal answers when it succeeds without a value: a tuple whose only item, the error, is
  // none.
  static Value none_result() { return Value::tuple({Value()}); }

  const std::string home = R"("reset_joint_poses": [0, -1.2, 1.4, -1.77, -1.57, 0])";
  std::shared_ptr<Robot> robot;
};

Vector3d position_of(const Value& pose6) {
  const auto n = numbers(pose6);
  return {n[0], n[1], n[2]};
}

// A route has 180 points at speed 1, and a settle test follows it, hence 181. Speed 2 gives 90 + 1
// and speed 0.5 gives 360 + 1. Speed 3 counts 60 in all, one less than 180 / 3 + 1, so a change in
// how the quotient is rounded shows up here. Speed -1 leaves the settle test alone.
TEST_F(RobotSignals, MoveByJointsQueuesARouteAsLongAsTheSpeedSays) {
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"1", 181}, {"2", 91}, {"0.5", 361}, {"3", 60}, {"-1", 1}};
  for (const auto& [speed, queued] : cases) {
    // Restored before each case, so that no count depends on the route the case before left
    // queued.
    robot->restore();
    // The positional 7 and the seventh joint value 9 are surplus: the call must take them without
    // failing and queue the same number of actions.
    signal("signal_move", {Value(7)}, R"({"joints": [0.1, -1.0, 1.2, -1.6, -1.5, 0.2, 9], "speed": )" + speed + "}");
    EXPECT_EQ(robot->action_queue().size(), queued) << "speed " << speed;
  }
  robot->restore();
  signal("signal_move", {}, R"({"joints": [0.1, -1.0, 1.2, -1.6, -1.5, 0.2], "mode": "line"})");
  run_until_idle();
  EXPECT_EQ(robot->result(), none_result());
  const auto joints = numbers(robot->get_joints());
  const std::vector<double> target{0.1, -1.0, 1.2, -1.6, -1.5, 0.2}, start{0, -1.2, 1.4, -1.77, -1.57, 0};
  // Point i of the route lies at i/180 of the way, with i from 0 to 179, so the last one stops
  // 1/180 short of the target. The first joint, going from 0 to 0.1, ends at 0.1 * 179 / 180 =
  // 0.09944.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(joints[i], start[i] + (target[i] - start[i]) * 179 / 180, 1e-12) << i;
}

TEST_F(RobotSignals, MoveAtSpeedZeroPicksAtOnceAndAnswersTheToolPose) {
  signal("signal_move", {}, R"({"speed": 0, "pickup": true, "point": [0, 0, 0, 0, 0, 0]})");
  EXPECT_TRUE(robot->action_queue().empty());
  // The pose answered is where the tool is now, not the requested point of zeros, because speed 0
  // drives nowhere.
  EXPECT_EQ(robot->result(), Value::tuple({Value(), tool_pose()}));
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(true));
}

TEST_F(RobotSignals, MoveWithHomeIgnoresEverythingElseAndHomes) {
  // Either of the other keywords would show if it were read: one joint value is too few and would
  // throw, and speed 0 would leave the queue empty.
  signal("signal_move", {}, R"({"home": true, "joints": [1], "speed": 0})");
  EXPECT_EQ(robot->action_queue().size(), 182u) << "181 route points and the final Action";
  EXPECT_TRUE(robot->lines().empty()) << "homing removes the axis lines";
}

// A tool that never comes to rest (here its shoulder is knocked to and fro every step, as a
// finger pressed on a wall jitters) fails the move after the last settle test, without picking.
TEST_F(RobotSignals, SettleTestsEndInAFailureWhenTheToolNeverRests) {
  // Speed -1 queues no route points, so every step that follows runs the settle test.
  signal("signal_move", {}, R"({"joints": [0.1, -1.0, 1.2, -1.6, -1.5, 0.2], "speed": -1, "pickup": true})");
  ASSERT_EQ(robot->action_queue().size(), 1u) << "only the settle test";
  int tests = 0;
  for (; !robot->idle() && tests < 1000; ++tests) {
    // The joint is reset before each step, to -1.01 on even rounds and -1.0 on odd ones, so two
    // tests in a row do not measure the same distance. The bound of 1000 ends the loop should the
    // move never give up.
    scene.engine().reset_joint_state(robot->id(), robot->used_joint_indexes()[1], tests % 2 ? -1.0 : -1.01);
    step(*robot, 1);
  }
  // One step runs one test, so the number of rounds is the number of tests the robot allows before
  // it fails the move.
  EXPECT_EQ(tests, Robot::settle_tests);
  EXPECT_EQ(robot->result(), Value::tuple({Value("failed")}));
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(false));
}

TEST_F(RobotSignals, MoveFailsWithoutATargetOrWithTooFewJoints) {
  EXPECT_THAT([&] { signal("signal_move", {}, R"({"speed": 1})"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_move needs 'point' or 'joints'")));
  EXPECT_THAT([&] { signal("signal_move", {}, R"({"joints": [0.1, 0.2]})"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_move: 'joints' needs 6 values")));
  // Both calls must be refused before anything is queued; a robot left with half a move would be
  // busy after an error.
  EXPECT_TRUE(robot->action_queue().empty());
}

TEST_F(RobotSignals, MoveToAPointArrivesAndSettles) {
  const Vector3d target = position_of(tool_pose()) + Vector3d(0.05, 0.05, -0.05);
  // std::to_string writes six decimals, so the point sent is off by at most half a micrometre per
  // axis, far below the 2 mm allowed at the end.
  signal("signal_move", {},
         R"({"point": [)" + std::to_string(target.x()) + ", " + std::to_string(target.y()) + ", " +
             std::to_string(target.z()) + R"(, 0, 0, 0], "mode": "line", "vision_flow": 1})");
  EXPECT_EQ(robot->action_queue().size(), 181u);
  // A marker in place of the old result, so that the none result checked below can only come from
  // this move.
  testing::set_stale_result(*robot, Value::tuple({Value("stale")}));
  const int steps = run_until_idle();
  // 180 route points and two tests make 182. One test cannot be enough, since the first has no
  // earlier distance to compare with.
  EXPECT_GE(steps, 182) << "the route, then at least two settle tests";
  EXPECT_EQ(robot->result(), none_result());
  EXPECT_LT((position_of(tool_pose()) - target).norm(), 2e-3);
}

TEST_F(RobotSignals, SettleTestPassesOnTheSecondEqualDistanceThenPicks) {
  // The joints are the home pose, where the robot already stands, and speed -1 leaves out the
  // route. The tool is thus at rest from the start and the steps below can be matched to single
  // settle tests.
  signal("signal_move", {}, R"({"joints": [0, -1.2, 1.4, -1.77, -1.57, 0], "speed": -1, "pickup": true})");
  testing::set_stale_result(*robot, Value::tuple({Value("stale")}));
  step(*robot, 1);
  EXPECT_EQ(robot->result(), Value::tuple({Value("stale")})) << "the first test compares with 0";
  // The second test finds the distance of the first again, which counts as rest. The result and
  // the pick both come in this step, not earlier.
  step(*robot, 1);
  EXPECT_EQ(robot->result(), none_result());
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(true));
  EXPECT_FALSE(robot->idle()) << "busy while the gripper closes";
  EXPECT_EQ(run_until_idle(), 180);
}

TEST_F(RobotSignals, MoveRelativelyAddsTheOffsetToTheToolPose) {
  const Value start = tool_pose();
  signal("signal_move_relatively", {}, R"({"point": [0, 0, 0.1, 0, 0, 0], "mode": "line"})");
  run_until_idle();
  // The route ends at 179/180 of the offset here too: 0.1 m asked for, 0.0994 m driven.
  EXPECT_LT((position_of(tool_pose()) - (position_of(start) + Vector3d(0, 0, 0.1 * 179 / 180))).norm(), 2e-3);

  const Value now = tool_pose();
  signal("signal_move_relatively", {now}, R"({"point": [0, 0, 0, 0, 0, 0.5], "speed": 0})");
  EXPECT_EQ(robot->result(), Value::tuple({Value(), now})) << "at speed 0 the offset is not added";
  signal("signal_move_relatively", {now}, R"({"point": [0, 0, 0, 0, 0, 0.5], "mode": "line"})");
  run_until_idle();
  step(*robot, 60);  // a turn about the tool's own centre does not move it: the settle test passes early
  const auto a = numbers(now), b = numbers(tool_pose());
  // The offset is added to the Euler angle itself. The poses are then compared as rotations,
  // because different Euler triples can describe the same one. The 1/180 missing from the route is
  // about 0.003 rad of the 0.5, well within the 0.01 allowed.
  const Eigen::Quaterniond expected = geometry::quat_from_euler({a[3], a[4], a[5] + 0.5});
  EXPECT_LT(geometry::quat_from_euler({b[3], b[4], b[5]}).angularDistance(expected), 0.01)
      << "0.5 rad added to the third Euler angle";
}

// Who calls a relative move to "task_next": the runner hands it the node that follows the running
// one; a call from the channel names the running node by its id in the node table.
enum class Caller { runner, channel };

// A live node table and the keywords of a relative move to "task_next" from one of its nodes.
struct Document {
  Value declare;
  // Builds the keywords as the given caller would. The nodes passed on are shared with declare,
  // not copied, so what a signal writes into a node can be read from the document afterwards.
  ops::KeywordArguments kwargs(Caller caller, const std::string& cursor, Value plugins = Value::record(),
                               const std::string& extra = "{}") {
    ops::KeywordArguments out{{"target", Value("task_next")}};
    for (const auto& [key, value] : parse_json(extra).as_record()) out.emplace_back(key, value);
    if (caller == Caller::runner) {
      // The runner looks the next node up beforehand, while the channel form below leaves that to
      // the signal. An error in the node table can therefore already surface here.
      out.emplace_back("next_node", workflow::Graph(declare).next_node(Value(cursor)));
    } else {
      out.emplace_back("declare", declare);
      out.emplace_back("cursor", Value(cursor));
    }
    out.emplace_back("plugins", std::move(plugins));
    return out;
  }
};

const Caller kCallers[] = {Caller::runner, Caller::channel};
const char* caller_name(Caller caller) { return caller == Caller::runner ? "runner" : "channel"; }

// Node "a" is the running one and leads to "b", whose JSON text is inserted as given.
Document document(const std::string& next_node) {
  return {parse_json(R"({"a": {"name": "r1", "fun": "move_relatively", "next": "b"}, "b": )" + next_node + "}")};
}

// Both callers must get the same answers, so each check runs once per caller, on a fresh document.
TEST_F(RobotSignals, MoveRelativelyToTheNextNodeTakesItsTarget) {
  for (const Caller caller : kCallers) {
    SCOPED_TRACE(caller_name(caller));
    robot->restore();
    // A single joint value is accepted here, whereas signal_move throws on too few: the missing
    // five are filled with zeros, in the node itself.
    Document doc = document(R"({"name": "r1", "fun": "move", "args": {"joints": [0.1]}})");
    signal_with("signal_move_relatively", {},
                doc.kwargs(caller, "a", Value::record(), R"({"speed": 0, "point": [0, 0, 1, 0, 0, 0]})"));
    const Value joints = doc.declare.as_record().at("b").as_record().at("args").as_record().at("joints");
    EXPECT_EQ(joints, Value::list({0.1, 0, 0, 0, 0, 0})) << "extended in the document";
    // At speed 0 the answer is the pose those joints would give, worked out without moving the
    // arm. The offset of 1 m in the call is not added.
    EXPECT_EQ(robot->result(), Value::tuple({Value(), robot->end_pose_from_joint_poses(joints)}));
    EXPECT_TRUE(robot->action_queue().empty());

    Document to_point = document(R"({"name": "r1", "fun": "move", "args": {"point": [0.2, 0.1, 0.2, 3.1, 0, 0]}})");
    signal_with("signal_move_relatively", {}, to_point.kwargs(caller, "a", Value::record(), R"({"speed": 0})"));
    EXPECT_EQ(robot->result(), Value::tuple({Value(), Value::list({0.2, 0.1, 0.2, 3.1, 0, 0})}));
    // The same node without a speed is driven to, with 180 points and a settle test.
    signal_with("signal_move_relatively", {}, to_point.kwargs(caller, "a"));
    EXPECT_EQ(robot->action_queue().size(), 181u);
  }
}

TEST_F(RobotSignals, MoveRelativelyToTheNextNodeAnswersItsErrors) {
  // A well-formed pair without an error but with an empty pose. It ends in the result "failed",
  // while a tuple that is no pair throws, as the failures below show.
  const Value pair_without_pose = Value(Record{{"Orbisk", Value::tuple({Value(), Value::list()})}});
  struct Case {
    std::string next;
    Value plugins;
    Value result;
  };
  // These cases are answered through the result: the call returns normally and queues nothing.
  const std::vector<Case> cases{
      {R"({"fun": "move_relatively", "args": {}})", Value::record(), Value::tuple({Value("link error.")})},
      {R"({"fun": "move", "args": {"speed": 1}})", Value::record(), Value::tuple({Value("parameters error.")})},
      {R"({"fun": "pick_move", "args": {}})", pair_without_pose, Value::tuple({Value("failed")})},
  };
  for (const Caller caller : kCallers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(caller_name(caller)) + ": " + c.next);
      Document doc = document(c.next);
      signal_with("signal_move_relatively", {}, doc.kwargs(caller, "a", c.plugins));
      EXPECT_EQ(robot->result(), c.result);
      EXPECT_TRUE(robot->action_queue().empty());
    }
  }
  struct Failure {
    std::string next;
    Value plugins;
    std::string message;
  };
  // These nodes or plugin results are malformed, so the call throws instead of setting a result.
  const std::vector<Failure> failures{
      {R"({"fun": "move"})", Value::record(), "node 'b' has no 'args'"},
      {R"({"fun": "home", "args": {}})", Value::record(), "cannot take its base pose from a node of function 'home'"},
      {R"({"fun": "pick_move"})", Value(Record{{"Orbisk", Value::tuple({Value("failed")})}}),
       "the detection plugin's result is not a pair (error, pose)"},
  };
  for (const Caller caller : kCallers) {
    for (const auto& [next, plugins, message] : failures) {
      Document doc = document(next);
      // The capture names plugins explicitly because a lambda cannot capture a structured binding
      // by default in C++17. The extra parentheses keep the comma in the capture list from
      // splitting the macro's arguments.
      EXPECT_THAT(([&, &plugins = plugins] { signal_with("signal_move_relatively", {}, doc.kwargs(caller, "a", plugins)); }),
                  ThrowsMessage<std::invalid_argument>(HasSubstr(message)))
          << caller_name(caller) << ": " << next;
    }
    Document last{parse_json(R"({"a": {"fun": "move_relatively"}})")};
    // The keywords are built inside the lambda because, for the runner, the lookup of the next
    // node happens there and may be what throws.
    EXPECT_THAT([&] { signal_with("signal_move_relatively", {}, last.kwargs(caller, "a")); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("node 'a' has no 'next'")))
        << caller_name(caller) << ": no next node";
  }
  EXPECT_THAT([&] { signal("signal_move_relatively", {}, R"({"target": "task_next", "declare": {}})"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("'task_next' needs the 'cursor' of the running node")))
      << "a call from the channel that names no node";
}

TEST_F(RobotSignals, PickMoveGoesToTheGivenOrDetectedPose) {
  const Vector3d p = position_of(tool_pose()) + Vector3d(0.03, 0, -0.05);
  const Value pick = Value::list({p.x(), p.y(), p.z(), 0, 0, 0.4});
  signal("signal_pick_move", {pick}, R"({"speed": 0})");
  // At speed 0 the answer is the current tool pose, not the pick pose that was passed in.
  EXPECT_EQ(robot->result(), Value::tuple({Value(), tool_pose()}));
  EXPECT_TRUE(robot->action_queue().empty());

  const std::size_t lines = robot->lines().size();
  // Without a positional pose the signal takes the one in the plugin's pair. Lines are counted
  // against the number before the call, since earlier calls may have drawn some.
  signal_with("signal_pick_move", {}, {{"plugins", Value(Record{{"Orbisk", Value::tuple({Value(), pick})}})}, {"mode", Value("line")}});
  EXPECT_EQ(robot->lines().size(), lines + 3) << "the pick pose's axis lines";
  EXPECT_EQ(robot->action_queue().size(), 181u);
  run_until_idle();
  EXPECT_LT((position_of(tool_pose()) - p).norm(), 2e-3);

  const Value not_a_pair(Record{{"Orbisk", Value::tuple({Value("failed")})}});
  const Value no_pose(Record{{"Orbisk", Value::tuple({Value(), Value()})}});
  EXPECT_THAT([&] { signal_with("signal_pick_move", {}, {{"plugins", not_a_pair}}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("the detection plugin's result is not a pair (error, pose)")));
  EXPECT_THAT([&] { signal_with("signal_pick_move", {}, {{"plugins", no_pose}}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("the detection plugin's pose is empty")));
}

TEST_F(RobotSignals, PickPlanPrefersHighWorkpiecesAndUprightPickPoses) {
  const Vector3d tool = robot->tool_pose().p_WT;
  // A recognised workpiece: its position, its Euler angles and a third value on which the expected
  // pose does not depend.
  auto entry = [](const Vector3d& p, double yaw) {
    return Value::tuple({list_of(p), Value::list({0, 0, yaw}), Value("brick.obj")});
  };
  // Pick poses are given in the workpiece's own frame. The tilts are 1.0, 0.2 and -0.2 rad, so the
  // first is ruled out and the other two tie; the earlier of them must win.
  const std::string poses = R"({"pick_poses": [{"pos": [0, 0, 0.01], "rot": [1.0, 0, 0]},
                                                {"pos": [0.01, 0, 0.01], "rot": [0.2, 0, 0]},
                                                {"pos": [0.02, 0, 0.01], "rot": [-0.2, 0, 0]}]})";
  struct Case {
    Vector3d low, high;
    bool low_wins;
  };
  const Vector3d near = tool + Vector3d(0.05, 0, -0.1);
  // The higher workpiece is about 0.09 m farther from the tool than the lower one in the first
  // case and about 1.14 m farther in the second.
  const std::vector<Case> cases{
      {near, near + Vector3d(0.1, 0.1, 0.01), false},                 // 1 cm higher wins
      {near, near + Vector3d(1.2, 0.0, 0.01), true},                   // unless more than 1 m farther
  };
  for (const Case& c : cases) {
    robot->restore();
    signal("signal_pick_plan", {Value::list({entry(c.low, 0.3), entry(c.high, 0.3)})}, poses);
    // The call only queues the planning; the route is worked out in the step below.
    EXPECT_EQ(robot->action_queue().size(), 1u);
    const Eigen::Matrix3d R_W = geometry::matrix_from_euler({0, 0, 0.3});
    const Eigen::Matrix3d R = R_W * geometry::matrix_from_euler({0.2, 0, 0});  // the first of the two most upright
    const Vector3d w = c.low_wins ? c.low : c.high;
    // Planned before the step, so that both plans start from the same joints. The pick offset
    // turns with the workpiece: at yaw 0.3, (0.01, 0, 0.01) becomes about (0.0096, 0.0030, 0.01).
    const Value expected = robot->plan(list_of(w + R_W * Vector3d(0.01, 0, 0.01)), list_of(geometry::euler_from_matrix(R)));
    step(*robot, 1);
    ASSERT_TRUE(robot->result().is_tuple());
    const auto& r = robot->result().items();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].is_none() && r[2].is_none());
    EXPECT_EQ(r[1], expected);
    EXPECT_EQ(r[1].items().size(), 180u);
  }
  EXPECT_THAT([&] { signal("signal_pick_plan", {}, poses); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_pick_plan takes exactly one positional value, 0 given")));
  EXPECT_THAT([&] { signal("signal_pick_plan", {Value::list({entry(near, 0)}), Value(1)}, poses); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_pick_plan takes exactly one positional value, 2 given")));
  EXPECT_THAT([&] { signal("signal_pick_plan", {Value::list()}, poses); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_pick_plan needs a non-empty list of recognised workpieces")));
  EXPECT_THAT([&] { signal("signal_pick_plan", {Value::list({entry(near, 0)})}, R"({"pick_poses": []})"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_pick_plan needs a non-empty list 'pick_poses'")));
  EXPECT_THAT([&] { signal("signal_pick_plan", {Value::list({entry(near, 0)})}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_pick_plan needs a non-empty list 'pick_poses'")));
}

// A pick plan's values (route, none) handed to a pick move: the route is driven as planned and
// the gripper closes at its end.
TEST_F(RobotSignals, PickMoveDrivesTheRouteOfAPickPlan) {
  const Vector3d w = robot->tool_pose().p_WT + Vector3d(0.04, 0.02, -0.08);
  // The pick pose is all zeros, so the planned route leads to the workpiece's own position w.
  signal("signal_pick_plan", {Value::list({Value::tuple({list_of(w), Value::list({0, 0, 0.5}), Value()})})},
         R"({"pick_poses": [{"pos": [0, 0, 0], "rot": [0, 0, 0]}]})");
  run_until_idle();
  // The leading item of the result is the error. The rest, the route and a none, become the
  // positional values of the pick move.
  const std::vector<Value> values(robot->result().items().begin() + 1, robot->result().items().end());
  const std::size_t lines = robot->lines().size();
  signal("signal_pick_move", values, R"({"pickup": true})");
  EXPECT_EQ(robot->lines().size(), lines + 3) << "the pick pose's axis lines";
  EXPECT_EQ(robot->action_queue().size(), 181u) << "the plan's 180 points, then a settle test";
  run_until_idle();
  EXPECT_LT((robot->tool_pose().p_WT - w).norm(), 2e-3);
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(true));
  // A list of lists is read as a route, not a pose, so each point is checked against the number of
  // used joints.
  EXPECT_THAT([&] { signal("signal_pick_move", {Value::list({Value::list({1, 2})})}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("a route point of the pick pose has 2 values for 6 used joints")))
      << "a route point without a value per used joint";
}

TEST_F(RobotSignals, HomeStopsShortOfTheResetPoses) {
  robot->set_joints(Value::list({0.5, -1.0, 1.0, -1.5, -1.5, 0.5}));
  robot->set_speed(Value(2.0));
  // The positional 1 and the keyword x are surplus and must not disturb the call.
  signal("signal_home", {Value(1)}, R"({"x": 1})");
  EXPECT_EQ(robot->action_queue().size(), 92u) << "91 points at speed 2, then the Action";
  run_until_idle();
  EXPECT_EQ(robot->result(), none_result());
  const auto joints = numbers(robot->get_joints());
  // Homing counts its points differently from a move: 91 at speed 2, the last at 90/91 of the way.
  // The first joint therefore stops at 0.5 - 0.5 * 90 / 91 = 0.0055 instead of 0.
  EXPECT_DOUBLE_EQ(joints[0], 0.5 + (0 - 0.5) * 90 / 91.0);
  robot = make_robot(robot_record(R"({"speed": 0})"));  // set_speed ignores 0; a record may hold it
  EXPECT_THAT([&] { signal("signal_home", {}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("Robot 'r1' cannot home at speed 0")));
}

TEST_F(RobotSignals, DoPickAndPlaceLeaveTheResultAndBusyTheRobotOnlyFromItsNextStep) {
  // This result must survive every call below, including the one that throws; the last line checks
  // it.
  testing::set_stale_result(*robot, Value::tuple({Value(), Value(42)}));
  signal("signal_pick", {Value(1)});
  EXPECT_TRUE(robot->idle()) << "busy only once a physics step has run";
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(true));
  step(*robot, 1);
  EXPECT_FALSE(robot->idle());
  // Placing while the gripper is still busy takes effect at once, without waiting for a step.
  signal("signal_place", {});
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(false));
  signal("signal_do", {}, R"({"pickup": true})");
  EXPECT_EQ(robot->end_effector_obj().get_properties().as_record().at("picking"), Value(true));
  EXPECT_THAT([&] { signal("signal_do", {}); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("signal_do needs 'pickup'")));
  EXPECT_EQ(robot->result(), Value::tuple({Value(), Value(42)}));
}

// The fingers press flat pads on the brick: a grip that touched in single points would let the
// brick pivot about the line between the fingers when the arm sets off at full speed, as a joint
// move does, and squeeze it out.
TEST_F(RobotSignals, GrippedBrickStaysSquareInTheFingersWhenTheArmSetsOff) {
  const Vector3d b(0.24, 0.05, 0.0049);
  const int brick = scene.engine().load_urdf(kBrick, b, Eigen::Quaterniond::Identity(), false);
  // Sends one move and steps it to its end, so each pose read afterwards is that of a finished
  // move.
  auto move = [&](const std::string& name, const Vector3d& p, double yaw, const std::string& extra) {
    signal(name, {}, R"({"point": [)" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ", " +
                         std::to_string(p.z()) + ", 0, 0, " + std::to_string(yaw) + "]" + extra + "}");
    run_until_idle();
  };
  move("signal_move", b + Vector3d(0, 0, 0.08), 0, R"(, "mode": "line")");
  // The tool comes down from 8 cm above the brick in a straight line and closes at the bottom. The
  // next move lifts it clear before the fast one.
  move("signal_move_relatively", {0, 0, -0.08}, 0, R"(, "mode": "line", "pickup": true)");
  move("signal_move_relatively", {0, 0, 0.07}, 0, "");
  auto in_tool = [&] {
    const Eigen::Quaterniond q = scene.engine().get_base_position_and_orientation(brick).orientation;
    // The brick's orientation as seen from the tool. It stays the same as long as brick and tool
    // turn together, so the 2.5 rad turn of the arm drops out of the comparison.
    return Eigen::Quaterniond(robot->tool_pose().R_WT).conjugate() * q;
  };
  // Taken after the grip and the lift, so that what the brick turned while the fingers closed is
  // not counted.
  const Eigen::Quaterniond before = in_tool();
  move("signal_move", b + Vector3d(-0.2, 0.2, 0.12), 2.5, "");
  const Vector3d held = scene.engine().get_base_position_and_orientation(brick).position;
  EXPECT_LT((held - robot->tool_pose().p_WT).norm(), 0.015) << "held between the fingers";
  EXPECT_LT(in_tool().angularDistance(before), 3 * M_PI / 180) << "turned in the grip";
}

}  // namespace
}  // namespace vantorel
