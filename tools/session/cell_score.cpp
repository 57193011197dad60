/*
 * Judges where a run left its workpieces: a pose counts by its first three numbers alone, and one
 * that is no list is never in the goal.
 */
#include "session/cell_score.h"

#include <algorithm>

namespace vantorel::session {

WorkpieceEnd workpiece_end(std::string name, Value pose, const Goal& goal) {
  bool in_goal = false;
  if (pose.is_list()) {
    const auto& p = pose.as_list();
    in_goal = goal.contains(p.at(0).as_number(), p.at(1).as_number(), p.at(2).as_number());
  }
  return {std::move(name), std::move(pose), in_goal};
}

bool run_succeeded(std::string_view outcome, const std::vector<WorkpieceEnd>& workpieces) {
  // The emptiness check is needed because all_of is true for an empty list.
  return outcome == "finished" && !workpieces.empty() &&
         std::all_of(workpieces.begin(), workpieces.end(), [](const WorkpieceEnd& w) { return w.in_goal; });
}

}  // namespace vantorel::session
