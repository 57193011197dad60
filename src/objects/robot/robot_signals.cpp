// The robot's motion signals: what workflow nodes call. Each plans at once and queues one route
// step per physics step, then an Action that sets `result`; nothing here blocks.
#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/robot/node_targets.h"
#include "objects/robot/planning.h"
#include "objects/robot/pose6.h"
#include "objects/robot/signal_arguments.h"
#include "objects/robot/robot.h"
#include "scene/scene.h"
#include "scene/workflow_graph.h"
#include "value/literal_writer.h"

namespace vantorel {

using robot::Pose6;
using robot::pose6_of;
using robot::pose6_value;
using robot::keyword;
using robot::keyword_or;
using robot::truthy;
using Route = std::vector<std::vector<double>>;

namespace {

bool is_zero(const Value& speed) { return number_of(speed, "speed") == 0; }

bool joint_mode(const ops::Arguments& a) {
  const Value mode = keyword_or(a, "mode", "joint");
  return mode.is_string() && mode.as_string() == "joint";
}

// Route length for a joint move at `speed`: (1/speed)/timestep, truncated; none for negative speeds.
// Throws before anything is allocated when the route would be longer than a robot may queue.
long route_points(double speed, double timestep) {
  const double n = std::trunc((1.0 / speed) / timestep);
  if (!(n > 0)) return 0;
  if (n > double(Robot::max_route_points))
    throw std::invalid_argument("speed " + to_literal(Value(speed)) + " asks for a route of " + to_literal(Value(n)) +
                                " points, more than the " + std::to_string(Robot::max_route_points) + " a route may have");
  return long(n);
}

// A route as a pick plan hands it on: a non-empty list of joint vectors.
bool is_route(const Value& v) {
  return (v.is_list() || v.is_tuple()) && !v.items().empty() &&
         (v.items().front().is_list() || v.items().front().is_tuple());
}

bool empty_pose(const Value& pose) {
  return pose.is_none() || ((pose.is_list() || pose.is_tuple()) && pose.items().empty());
}

}  // namespace

// --- shared pieces ---

void Robot::queue_route(const Route& route) {
  if (route.size() > max_route_points)
    throw std::invalid_argument(display_name() + ": a route of " + std::to_string(route.size()) +
                                " points is longer than the " + std::to_string(max_route_points) + " a route may have");
  if (actions.size() + route.size() > max_queued_steps)
    throw std::invalid_argument(display_name() + " has " + std::to_string(actions.size()) +
                                " steps queued; a route of " + std::to_string(route.size()) +
                                " more would pass the limit of " + std::to_string(max_queued_steps) +
                                " (let it finish or stop the workflow)");
  for (const std::vector<double>& v : route) {
    actions.push_back({"route step", [this, v] {
                         command_joints(v);
                         current_joint_poses_ = Value::list(std::vector<Value>(v.begin(), v.end()));
                       }});
  }
}

// Passes once two tests in a row measure the same distance of the tool from the world origin
// (to six decimals); then the end effector acts if asked and the result is set. A tool that is
// still moving after the last allowed test (pressed against something, it jitters for ever) fails
// the signal with "failed", and the end effector does not act.
void Robot::queue_settle_test(double previous, const Value* pickup, int tests_left) {
  std::optional<Value> act = pickup ? std::optional<Value>(*pickup) : std::nullopt;
  actions.push_back({"settle test", [this, previous, act, tests_left] {
                       const double m = scene.engine().get_link_state(id(), tool_link()).link_world_position.norm();
                       if (std::nearbyint((previous - m) * 1e6) != 0) {
                         if (tests_left > 1) {
                           queue_settle_test(m, act ? &*act : nullptr, tests_left - 1);
                         } else {
                           set_result(Value::tuple({Value("failed")}));
                         }
                         return;
                       }
                       if (act) end_effector_obj_->do_(truthy(*act));
                       set_result(Value::tuple({Value()}));
                     }});
}

void Robot::zero_speed_reply(const Value* pickup, Value pose) {
  if (pickup) end_effector_obj_->do_(truthy(*pickup));
  set_result(Value::tuple({Value(), std::move(pose)}));
}

void Robot::draw_pick_axes(const Eigen::Vector3d& p_WP, const Eigen::Matrix3d& R_WP) {
  const Eigen::Vector3d axes[3] = {{0.05, 0, 0}, {0, 0.05, 0}, {0, 0, 0.05}};
  const engine::Rgb colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) lines_.push_back(scene.engine().add_debug_line(p_WP, p_WP + R_WP * axes[k], colours[k], 2, 0));
}

// --- the signals ---

void Robot::signal_move(const ops::Arguments& a) {
  if (const Value* home = keyword(a, "home"); home && truthy(*home)) return signal_home();
  const ToolPose tool = tool_pose();
  const Value* pickup = keyword(a, "pickup");
  const Value move_speed = keyword_or(a, "speed", 1);
  if (is_zero(move_speed)) return zero_speed_reply(pickup, pose6_value(tool.p_WT, tool.R_WT));
  if (const Value* point = keyword(a, "point")) {
    const Pose6 target = pose6_of(*point, "point");
    queue_route(plan_route(target.position, target.euler, joint_mode(a)));
  } else {
    const Value* joints = keyword(a, "joints");
    if (!joints) throw std::invalid_argument("signal_move needs 'point' or 'joints'");
    const std::size_t n = current_joint_poses_.items().size();
    if ((!joints->is_list() && !joints->is_tuple()) || joints->items().size() < n) {
      throw std::invalid_argument("signal_move: 'joints' needs " + std::to_string(n) + " values");
    }
    std::vector<double> c, e;
    for (std::size_t i = 0; i < n; ++i) {
      c.push_back(number_of(current_joint_poses_.items()[i], "current_joint_poses"));
      e.push_back(number_of(joints->items()[i], "joints"));
    }
    queue_route(robot::interpolate_joints(c, e, int(route_points(number_of(move_speed, "speed"), scene.timestep()))));
  }
  queue_settle_test(0, pickup);
}

// The node that follows the running one: as the runner hands it, or, for a call from the channel,
// found by the running node's id `cursor` in the table `declare` or in the stored document.
Value Robot::next_node(const ops::Arguments& a) const {
  if (const Value* next = keyword(a, ops::runner_keywords::next_node)) return *next;
  const Value* declare = keyword(a, "declare");
  const Value& table = declare ? *declare : workflow::stored_declare(scene.record());
  const Value* cursor = keyword(a, "cursor");
  if (!cursor) throw std::invalid_argument("'task_next' needs the 'cursor' of the running node");
  return workflow::Graph(table).next_node(*cursor);
}

// The base pose from the node that follows the running one: its target point or joints, or the
// detection plugin's pose for a pick move. A none answer means `result` has been set to an error.
Value Robot::next_node_base(const ops::Arguments& a) {
  using Kind = robot::NextTarget::Kind;
  const robot::NextTarget next = robot::next_target(next_node(a));
  switch (next.kind) {
    case Kind::point: return next.value;
    case Kind::joints: return end_pose_from_joint_poses(robot::pad_joints(next, used_count()));
    case Kind::detection: {
      const Value& pose = robot::detection_pose(keyword(a, ops::runner_keywords::plugins));
      if (!empty_pose(pose)) return pose;
      set_result(Value::tuple({Value("failed")}));
      return Value();
    }
    case Kind::relative_move: set_result(Value::tuple({Value("link error.")})); return Value();
    case Kind::no_target: break;
  }
  set_result(Value::tuple({Value("parameters error.")}));
  return Value();
}

void Robot::signal_move_relatively(const ops::Arguments& a) {
  const ToolPose tool = tool_pose();
  Value base_pose = pose6_value(tool.p_WT, tool.R_WT);
  if (!a.positional.empty()) base_pose = a.positional[0];
  const Value target = keyword_or(a, "target", "task_current");
  if (target.is_string() && target.as_string() == "task_next") {
    base_pose = next_node_base(a);
    if (base_pose.is_none()) return;
  }
  const Value* pickup = keyword(a, "pickup");
  if (is_zero(keyword_or(a, "speed", 1))) return zero_speed_reply(pickup, base_pose);
  Pose6 goal = pose6_of(base_pose, "base pose");
  if (const Value* point = keyword(a, "point")) {
    const Pose6 offset = pose6_of(*point, "point");
    goal.position += offset.position;
    goal.euler += offset.euler;  // added angle by angle, not composed
  }
  queue_route(plan_route(goal.position, goal.euler, joint_mode(a)));
  queue_settle_test(0, pickup);
}

void Robot::signal_pick_move(const ops::Arguments& a) {
  Value pick = a.positional.empty() ? Value() : a.positional[0];
  if (a.positional.empty()) {
    pick = robot::detection_pose(keyword(a, ops::runner_keywords::plugins));
    if (empty_pose(pick)) throw std::invalid_argument("the detection plugin's pose is empty");
  }
  const ToolPose tool = tool_pose();
  const Value* pickup = keyword(a, "pickup");
  if (is_zero(keyword_or(a, "speed", 1))) return zero_speed_reply(pickup, pose6_value(tool.p_WT, tool.R_WT));
  Route route;
  Pose6 target;
  if (is_route(pick)) {
    // A pick plan's route: driven as planned, its last point being the pick pose.
    for (const Value& point : pick.items()) route.push_back(joint_vector(point, "a route point of the pick pose"));
    target = pose6_of(end_pose_from_joint_poses(pick.items().back()), "pick pose");
  } else {
    target = pose6_of(pick, "pick pose");
    route = plan_route(target.position, target.euler, joint_mode(a));
  }
  draw_pick_axes(target.position, geometry::matrix_from_euler(target.euler));
  queue_route(route);
  queue_settle_test(0, pickup);
}

void Robot::signal_home() {
  remove_lines();
  const double s = number_of(speed_, "speed");
  if (s == 0) throw std::invalid_argument(display_name() + " cannot home at speed 0");
  const double n = std::trunc((1.0 / s) / scene.timestep()) + 1;
  if (n > double(max_route_points))
    throw std::invalid_argument(display_name() + " cannot home at speed " + to_literal(speed_) + ": a route of " +
                                to_literal(Value(n)) + " points is longer than the " +
                                std::to_string(max_route_points) + " a route may have");
  const long points = n > 0 ? long(n) : 0;
  std::vector<double> c, h;
  for (const Value& v : current_joint_poses_.items()) c.push_back(number_of(v, "current_joint_poses"));
  for (const Value& v : reset_joint_poses_.items()) h.push_back(number_of(v, "reset_joint_poses"));
  h.resize(c.size(), 0);
  queue_route(robot::interpolate_joints(c, h, int(std::max(points, 0L))));
  actions.push_back({"home reached", [this] { set_result(Value::tuple({Value()})); }});
}

void Robot::signal_do(const ops::Arguments& a) {
  const Value* pickup = keyword(a, "pickup");
  if (!pickup) throw std::invalid_argument("signal_do needs 'pickup'");
  end_effector_obj_->do_(truthy(*pickup));
}

std::vector<ops::Operation> Robot::signal_operations() {
  using Self = Robot;
  using ops::any_arguments_operation;
  using ops::Arguments;
  return {
      any_arguments_operation<Self>("signal_pick_plan", [](Self& s, const Arguments& a) { return s.signal_pick_plan(a), Value(); }),
      any_arguments_operation<Self>("signal_pick_move", [](Self& s, const Arguments& a) { return s.signal_pick_move(a), Value(); }),
      any_arguments_operation<Self>("signal_move", [](Self& s, const Arguments& a) { return s.signal_move(a), Value(); }),
      any_arguments_operation<Self>("signal_move_relatively",
                                    [](Self& s, const Arguments& a) { return s.signal_move_relatively(a), Value(); }),
      any_arguments_operation<Self>("signal_do", [](Self& s, const Arguments& a) { return s.signal_do(a), Value(); }),
      any_arguments_operation<Self>("signal_pick", [](Self& s, const Arguments&) { return s.end_effector_obj_->do_(true), Value(); }),
      any_arguments_operation<Self>("signal_place", [](Self& s, const Arguments&) { return s.end_effector_obj_->do_(false), Value(); }),
      any_arguments_operation<Self>("signal_home", [](Self& s, const Arguments&) { return s.signal_home(), Value(); }),
  };
}

}  // namespace vantorel
