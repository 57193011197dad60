#pragma once
// A suction cup: picking finds the body within 2 cm along the tool's -z axis and pulls it
// towards the tool with 9.81 N in every physics step until released.
#include "objects/robot/end_effectors/end_effector.h"

namespace vantorel::robot {

class Suction : public ActingTool {
 public:
  Suction(engine::Engine& engine, int robot_id);

  const char* kind() const override { return "Suction"; }
  void do_(bool pickup) override;

  static constexpr double reach = 0.02;  // metres along the tool's -z axis
  static constexpr double pull_force = 9.81;

 private:
  void pull(int body_id);
};

}  // namespace vantorel::robot
