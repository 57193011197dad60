/*
 * Supplies the behaviour shared by the arm's tools: the operations offered to callers, the busy
 * timer, and the choice of tool class. The operations call virtual methods, so one table serves
 * the null tool and the acting ones. A derived tool sets action_ and clears idle_ in do_, and
 * update then repeats the action and counts the time.
 */
#include "objects/robot/end_effectors/end_effector.h"

#include "objects/robot/end_effectors/gripper.h"
#include "objects/robot/end_effectors/suction.h"

namespace vantorel::robot {

using ops::Arguments;
using ops::operation;

const ops::OperationTable& EndEffector::operations() const {
  using Self = EndEffector;
  static const ops::OperationTable table{
      operation<Self>("get_properties", {}, [](Self& s, const Arguments&) { return s.get_properties(); }),
      operation<Self>("do", {{"pickup", Value(true), ops::Param::Bool}},
                      [](Self& s, const Arguments& a) { return s.do_(a[0].as_bool()), Value(); }),
  };
  return table;
}

ActingTool::ActingTool(engine::Engine& engine, int id, double busy_seconds)
    : robot_id_(id), engine_(engine), busy_seconds_(busy_seconds) {}

void ActingTool::update(double dt) {
  // The action runs before the idle test, so a grip or pull continues after the busy time is over.
  // With 0.5 busy seconds and a dt of 0.25, the second update makes the tool idle again.
  action_();
  if (idle_) return;
  elapsed_ += dt;
  if (elapsed_ < busy_seconds_) return;
  elapsed_ = 0;
  idle_ = true;
}

Value ActingTool::get_properties() const { return Value(Record{{"king", kind()}, {"picking", picking_}}); }

std::unique_ptr<EndEffector> make_end_effector(const std::string& kind, engine::Engine& engine, int robot_id,
                                               const std::vector<GearTriple>& gears) {
  if (kind == "Gripper") return std::make_unique<Gripper>(engine, robot_id, gears);
  if (kind == "Suction") return std::make_unique<Suction>(engine, robot_id);
  return std::make_unique<EndEffector>();
}

}  // namespace vantorel::robot
