#pragma once
// A gripper: fingers driven by position motors, the mimicking fingers coupled to their drivers
// by gear constraints. Its targets are commanded again in every physics step.
#include <map>

#include "engine/engine_types.h"
#include "objects/robot/end_effectors/end_effector.h"

namespace vantorel::robot {

class Gripper : public ActingTool {
 public:
  // Creates one gear per triple and starts opening. Throws naming a joint that the body lacks.
  Gripper(engine::Engine& engine, int robot_id, std::vector<GearTriple> gears);

  const char* kind() const override { return "Gripper"; }
  void do_(bool pickup) override;
  // The motor commands of one step: per gear, the driving joint, then the mimicking one.
  std::vector<engine::MotorCommand> targets(bool pickup) const;


 private:
  const engine::JointInfo& joint(const std::string& name) const;

  std::vector<GearTriple> gears_;
  std::map<std::string, engine::JointInfo> joints_;  // every joint of the body, by name
};

}  // namespace vantorel::robot
