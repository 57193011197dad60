#pragma once
// The tool at the end of a robot arm. The robot steps it once per physics step, tells it to pick
// or release, and waits while it is not idle. This base is the null tool: always idle, no action.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/robot/assembly.h"
#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::engine {
class Engine;
}

namespace vantorel::robot {

class EndEffector : public ops::Target {
 public:
  EndEffector() = default;
  ~EndEffector() override = default;
  EndEffector(const EndEffector&) = delete;
  EndEffector& operator=(const EndEffector&) = delete;

  virtual const char* kind() const { return "EndEffector"; }
  virtual void update(double /*dt*/) {}
  // pickup true: pick; false: release.
  virtual void do_(bool /*pickup*/) {}
  // The report record; its first key is "king" (clients read it under that name).
  virtual Value get_properties() const { return Value(Record{{"king", kind()}}); }

  // False while the tool acts: from a pick or release until its busy time has passed.
  bool idle() const { return idle_; }

  const ops::OperationTable& operations() const override;
  std::string display_name() const override { return kind(); }

 protected:
  bool idle_ = true;
};

// A tool that repeats its action in every update and counts its busy time.
class ActingTool : public EndEffector {
 public:
  ActingTool(engine::Engine& engine, int robot_id, double busy_seconds);
  void update(double dt) override;
  Value get_properties() const override;


 protected:
  int robot_id_;
  bool picking_ = false;
  double elapsed_ = 0;
  engine::Engine& engine_;
  std::function<void()> action_ = [] {};

 private:
  double busy_seconds_;
};

// The tool for a tool URDF's kind attribute: "Gripper", "Suction", anything else the null tool.
std::unique_ptr<EndEffector> make_end_effector(const std::string& kind, engine::Engine& engine, int robot_id,
                                               const std::vector<GearTriple>& gears);

}  // namespace vantorel::robot
