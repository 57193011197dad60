#pragma once
// How a run of a cell is scored against its sweep file (sweep_file.h): where each workpiece it
// follows ended, and whether the run did the cell's whole job. The sweep and the cell benchmark
// score their runs so.
#include <string>
#include <string_view>
#include <vector>

#include "session/sweep_file.h"
#include "value/value.h"

namespace vantorel::session {

struct WorkpieceEnd {
  std::string name;  // "<source>[<index>]" for a spawned body, else the object's name
  Value pose;        // Pose6 where the run left it; None for a body that had gone
  bool in_goal = false;
};

// The end of a workpiece at `pose` (a list starting x, y, z, or None): in the goal or not.
WorkpieceEnd workpiece_end(std::string name, Value pose, const Goal& goal);

// A run succeeded when its workflow finished ("finished", as workflow.get_state() says) with every
// workpiece it follows, at least one, in the goal.
bool run_succeeded(std::string_view outcome, const std::vector<WorkpieceEnd>& workpieces);

}  // namespace vantorel::session
