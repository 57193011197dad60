// Joint control, kinematics and route planning of a Robot.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/robot/planning.h"
#include "objects/robot/pose6.h"
#include "objects/robot/robot.h"
#include "scene/scene.h"

namespace vantorel {

using robot::pose6_of;
using robot::pose6_value;
using robot::Pose6;
using robot::route_value;

namespace {

// The iteration limit of one solve. A straight line makes a solve for each route point, so a
// change here weighs on planning time that many times over.
constexpr int kIkIterations = 200;

}  // namespace

// The last link is the tool's: with 9 joints the links are 0 to 8 and the answer is 8. set_base
// refuses a model without joints, so a completed assembly does not give -1 here.
int Robot::tool_link() const {
  if (id() < 0) throw std::logic_error(display_name() + " has no model loaded");
  return scene.engine().get_num_joints(id()) - 1;
}

ToolPose Robot::tool_pose() const {
  const engine::LinkState s = scene.engine().get_link_state(id(), tool_link());
  return {s.link_world_position, s.link_world_orientation};
}

std::vector<double> Robot::joint_vector(const Value& v, const std::string& what) const {
  if (!v.is_list() && !v.is_tuple()) throw std::invalid_argument(what + " must be a list, not " + v.type_name());
  const auto& items = v.items();
  if (items.size() < used_count()) {
    throw std::invalid_argument(what + " has " + std::to_string(items.size()) + " values for " +
                                std::to_string(used_count()) + " used joints of " + display_name());
  }
  std::vector<double> out(used_count());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = number_of(items[k], what);
  return out;
}

// Only sets motor targets, without touching the joint states. It does not update
// current_joint_poses_ either; set_joints and restore do that themselves after the call.
void Robot::command_joints(const std::vector<double>& targets) {
  if (targets.size() < used_count()) {
    throw std::invalid_argument(display_name() + " needs " + std::to_string(used_count()) + " joint targets, got " +
                                std::to_string(targets.size()));
  }
  // The text for all_finite is put together only once a bad value has been found, which spares
  // ordinary commands the string work.
  if (!std::all_of(targets.begin(), targets.end(), [](double x) { return std::isfinite(x); }))
    all_finite(targets, display_name() + " joint targets");
  std::vector<engine::MotorCommand> commands(used_count());
  for (std::size_t k = 0; k < commands.size(); ++k) {
    commands[k].joint_index = used_joint_indexes_[k];
    commands[k].target_position = targets[k];
  }
  scene.engine().set_joint_motor_control_array(id(), commands);
}

void Robot::set_speed(const Value& value) {
  const double v = number_of(value, "speed");
  if (!std::isfinite(v)) throw std::invalid_argument("speed must be a finite number");
  // The rounded number only decides whether to ignore the value, and speed_ keeps the original:
  // 0.5 rounds to 0 and changes nothing, while 0.6 rounds to 1 and is stored as 0.6.
  if (std::nearbyint(v) == 0) return;  // the default rounding: half to even
  speed_ = value;
}

// Answers from the stored joint vector, not from the engine, so it can differ from where the
// joints are while the motors are still driving. Before the first assembly no joint is used and
// the list is empty.
Value Robot::get_joints() const {
  const auto& items = current_joint_poses_.items();
  const std::size_t n = std::min(items.size(), used_count());
  return Value::list(std::vector<Value>(items.begin(), items.begin() + std::ptrdiff_t(n)));
}

void Robot::set_joints(const Value& joint_poses) {
  // Converted first, so that a list that is too short or holds something other than numbers throws
  // before a joint has moved.
  const std::vector<double> v = joint_vector(joint_poses, "joint_poses");
  for (std::size_t k = 0; k < v.size(); ++k) scene.engine().reset_joint_state(id(), used_joint_indexes_[k], v[k]);
  // The motors get the same targets as the joint states; with older targets they would pull the
  // arm away again.
  command_joints(v);
  const auto& items = joint_poses.items();
  // Stores the caller's own values rather than the converted doubles, cut to the used joints.
  current_joint_poses_ = Value::list(std::vector<Value>(items.begin(), items.begin() + std::ptrdiff_t(v.size())));
}

// Rest poses: the reset pose for the used joints, the present position for the other movable
// joints (a tool's fingers), so that a solve leaves those where they are.
std::vector<double> Robot::solve(const Eigen::Vector3d& p_WT, const Eigen::Quaterniond& R_WT,
                                 const std::vector<double>& start) const {
  const engine::Engine& engine = scene.engine();
  const std::vector<double> reset = joint_vector(reset_joint_poses_, "reset_joint_poses");
  engine::IkRequest request;
  request.body_id = id();
  request.end_link = tool_link();
  request.target_position = p_WT;
  request.target_orientation = R_WT;
  request.max_iterations = kIkIterations;
  // Indexing `reset` by k is right only because classify_joints puts the used joints at the head
  // of the active list. With six used joints and two finger joints, k = 0 to 5 take reset poses
  // and k = 6 and 7 the fingers' present positions.
  for (std::size_t k = 0; k < active_joint_indexes_.size(); ++k) {
    request.rest_poses.push_back(k < reset.size() ? reset[k]
                                                  : engine.get_joint_state(id(), active_joint_indexes_[k]).position);
  }
  request.current_positions = start;
  return all_finite(engine.calculate_inverse_kinematics(request), "the inverse kinematics answer of " + display_name());
}

void Robot::set_end_effector_pose(const Value& pose) {
  const Pose6 p = pose6_of(pose, "pose");
  std::vector<double> answer = solve(p.position, geometry::quat_from_euler(p.euler));
  // The solver also answers for the tool's movable joints, which set_joints does not address, so
  // they are cut off and the fingers stay as they are.
  answer.resize(used_count());
  set_joints(Value::list(std::vector<Value>(answer.begin(), answer.end())));
}

Value Robot::get_end_effector_pose() const {
  const ToolPose tool = tool_pose();
  return pose6_value(tool.p_WT, tool.R_WT);
}

// Used joints take their value from `joint_poses`, other movable joints keep their present
// position. Values are read along the tool's chain, from the tool to the base: only the used
// joints on it need one.
Value Robot::end_pose_from_joint_poses(const Value& joint_poses) const {
  if (!joint_poses.is_list() && !joint_poses.is_tuple()) {
    throw std::invalid_argument("joint_poses must be a list, not " + std::string(joint_poses.type_name()));
  }
  const auto& values = joint_poses.items();
  const engine::Engine& engine = scene.engine();
  const int tool = tool_link();
  std::vector<double> q(active_joint_indexes_.size());  // the engine's order: one per movable joint
  // Starting from the present positions covers the tool's own joints and any joint off the chain,
  // which the walk below does not overwrite.
  for (std::size_t d = 0; d < q.size(); ++d) q[d] = engine.get_joint_state(id(), active_joint_indexes_[d]).position;
  // A joint and the link it moves share an index, so parent links lead down to the base, whose
  // index is below zero. Given four values for six used joints in a row, the walk meets used joint
  // 5 first and the error names that one.
  for (int i = tool; i >= 0; i = engine.get_joint_info(id(), i).parent_index) {
    const auto used = std::find(used_joint_indexes_.begin(), used_joint_indexes_.end(), i);
    if (used == used_joint_indexes_.end()) continue;
    const std::size_t k = std::size_t(used - used_joint_indexes_.begin());
    if (k >= values.size()) {
      throw std::invalid_argument("end_pose_from_joint_poses: no value for used joint " + std::to_string(k) +
                                  " (engine joint " + std::to_string(i) + ") on the tool's chain; " +
                                  std::to_string(values.size()) + " values given");
    }
    // The search cannot fail, since classify_joints enters each used joint in the active list as
    // well.
    const auto d = std::find(active_joint_indexes_.begin(), active_joint_indexes_.end(), i);
    q[std::size_t(d - active_joint_indexes_.begin())] = number_of(values[k], "joint_poses");
  }
  const Eigen::Isometry3d X_WT = engine.calculate_link_pose(id(), tool, q);
  return pose6_value(X_WT.translation(), Eigen::Quaterniond(X_WT.linear()));
}

Value Robot::plan(const Value& target_pos, const Value& target_rot, const std::string& mode) const {
  return route_value(plan_route(vec3_of(target_pos, "target_pos"), vec3_of(target_rot, "target_rot"), mode == "joint"));
}

std::vector<std::vector<double>> Robot::plan_route(const Eigen::Vector3d& p_WT, const Eigen::Vector3d& euler,
                                                   bool joint_mode) const {
  const robot::ToolTarget target{p_WT, geometry::quat_from_euler(euler)};
  const ToolPose now = tool_pose();
  // As many points as there are time steps in a second: a timestep of 1/240 gives 240. Rounding to
  // nearest keeps a quotient such as 239.9999 from losing a point.
  const int points = int(std::lround(1.0 / scene.timestep()));
  if (joint_mode) {
    // Joint mode needs just this one solve, for the goal, and it starts from the present joints.
    std::vector<double> goal = solve(target.p_WT, target.R_WT);
    goal.resize(used_count());
    std::vector<double> from;
    // The route begins at the stored joint vector, whereas a straight line begins at the tool pose
    // the engine reports. The stored vector must not be longer than `goal`, because
    // interpolate_joints looks up a goal entry for each start entry and throws when there is none.
    for (const Value& v : current_joint_poses_.items()) from.push_back(number_of(v, "current_joint_poses"));
    robot::Route route = robot::interpolate_joints(from, goal, points);
    for (robot::JointVector& v : route) v.resize(std::min(v.size(), used_count()));
    return route;
  }
  const auto poses = robot::straight_line({now.p_WT, now.R_WT}, target, points);
  // The seed is a full solver answer with the tool's joints in it, so it must not be cut to the
  // used joints before the next solve; solve_along cuts only what goes into the route.
  return robot::solve_along(poses, used_count(), [this](const robot::ToolTarget& pose, const robot::JointVector& seed) {
    return solve(pose.p_WT, pose.R_WT, seed);
  });
}

const ops::OperationTable& Robot::operations() const {
  using Self = Robot;
  using ops::Arguments;
  using ops::operation;
  // Built on the first call and shared by all robots, so handlers get their robot as `s` and must
  // not hold state of their own. Where a method returns nothing, the comma expression runs it and
  // then answers with an empty Value.
  static const ops::OperationTable table = ops::OperationTable::extending(
      base_operations(),
      {
          operation<Self>("set_end_effector", {{"base", {}, ops::Param::String}},
                          [](Self& s, const Arguments& a) { return s.set_end_effector(a[0].as_string()), Value(); }),
          operation<Self>("set_speed", {{"value", {}}}, [](Self& s, const Arguments& a) { return s.set_speed(a[0]), Value(); }),
          operation<Self>("get_joints", {}, [](Self& s, const Arguments&) { return s.get_joints(); }),
          operation<Self>("set_joints", {{"joint_poses", {}}},
                          [](Self& s, const Arguments& a) { return s.set_joints(a[0]), Value(); }),
          operation<Self>("set_end_effector_pose", {{"pose", {}}},
                          [](Self& s, const Arguments& a) { return s.set_end_effector_pose(a[0]), Value(); }),
          operation<Self>("get_end_effector_pose", {}, [](Self& s, const Arguments&) { return s.get_end_effector_pose(); }),
          operation<Self>("end_pose_from_joint_poses", {{"joint_poses", {}}},
                          [](Self& s, const Arguments& a) { return s.end_pose_from_joint_poses(a[0]); }),
          operation<Self>("plan", {{"target_pos", {}}, {"target_rot", {}}, {"s", Value(1)}, {"mode", Value("joint")}},
                          [](Self& s, const Arguments& a) { return s.plan(a[0], a[1], a[3].is_string() ? a[3].as_string() : ""); }),
      });
  // Copies the finished table and adds the motion signals to the copy. It is a static too, so
  // signal_operations() runs once and the returned reference stays valid for later callers.
  static const ops::OperationTable with_signals = [] {
    ops::OperationTable t = table;
    for (ops::Operation& op : signal_operations()) t.add(std::move(op));
    return t;
  }();
  return with_signals;
}

}  // namespace vantorel
