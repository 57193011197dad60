/*
 * Drives gripper fingers with motor commands and couples each mimicking joint to its driver with a
 * gear constraint. The constructor indexes the body's joints by name, since the gears refer to
 * names while the engine wants indices. do_ computes the targets once for a pick or a release, and
 * the inherited update sends them again at each step.
 */
#include "objects/robot/end_effectors/gripper.h"

#include <stdexcept>

#include "engine/engine.h"

namespace vantorel::robot {

Gripper::Gripper(engine::Engine& engine, int id, std::vector<GearTriple> gear_triples)
    : ActingTool(engine, id, 1.0), gears_(std::move(gear_triples)) {
  for (int j = 0; j < engine.get_num_joints(robot_id_); ++j) {
    engine::JointInfo info = engine.get_joint_info(robot_id_, j);
    joints_.insert_or_assign(info.joint_name, std::move(info));
  }
  for (const GearTriple& g : gears_) {
    const engine::JointInfo& d = joint(g.driving);
    const engine::JointInfo& m = joint(g.mimicking);
    const int gear = engine.create_gear_constraint(robot_id_, d.joint_index, robot_id_, m.joint_index);
    engine::GearChange change;
    change.gear_ratio = g.multiplier;
    change.max_force = m.joint_max_force;
    change.erp = 1;
    engine.change_constraint(gear, change);
  }
  // The tool therefore starts out busy, with the opening targets in place for the first update.
  do_(false);
}

const engine::JointInfo& Gripper::joint(const std::string& name) const {
  const auto it = joints_.find(name);
  if (it == joints_.end()) throw std::invalid_argument("the gripper's gear names the joint '" + name +
                                                      "', which the robot body has not");
  return it->second;
}

void Gripper::do_(bool pickup) {
  // The commands are computed now and stored in the closure. If targets throws for an unknown
  // joint, the old action, idle_ and picking_ stay as they were.
  action_ = [this, commands = targets(pickup)] {
    if (!commands.empty()) engine_.set_joint_motor_control_array(robot_id_, commands);
  };
  idle_ = false;
  picking_ = pickup;
}

// Picking drives every joint to lower - upper, releasing to lower + upper; mimicking joints
// take that value times their multiplier.
std::vector<engine::MotorCommand> Gripper::targets(bool pickup) const {
  std::vector<engine::MotorCommand> out;
  auto command = [&](const engine::JointInfo& j, double scale) {
    engine::MotorCommand c;
    c.joint_index = j.joint_index;
    // With limits 0 and 0.04, picking gives -0.04 and releasing 0.04; a mimicking joint with the
    // same limits and multiplier -1 gets 0.04 and -0.04.
    const double value = pickup ? j.joint_lower_limit - j.joint_upper_limit : j.joint_lower_limit + j.joint_upper_limit;
    c.target_position = value * scale;
    c.force = j.joint_max_force;
    c.max_velocity = j.joint_max_velocity;
    out.push_back(c);
  };
  for (const GearTriple& g : gears_) {
    command(joint(g.driving), 1);
    command(joint(g.mimicking), g.multiplier);
  }
  return out;
}

}  // namespace vantorel::robot
