#pragma once
// What the robot's signals read from the workflow besides their own arguments: the target of the
// node that follows the running one (a relative move to "task_next"), and the detection plugin's
// pose among the plugins' results (a pick move without a positional pose).
#include <cstddef>

#include "value/value.h"

namespace vantorel::robot {

// The name the workflow registers the detection plugin under; a pick move reads the plugin's
// pose among the `plugins` it is given under the same name.
inline constexpr const char* detection_plugin = "Orbisk";

// Where the node after the running one would take the tool.
struct NextTarget {
  enum class Kind {
    point,          // a move to `value`, a Pose6
    joints,         // a move to the joint list `value`, shared with the document
    detection,      // a pick move to the detection plugin's pose
    relative_move,  // a relative move, which has no target of its own
    no_target,      // a move with neither point nor joints
  };
  Kind kind = Kind::no_target;
  Value value;
};

// The target of `next_node`, the node that follows the running one as the runner hands it
// (workflow::Graph::next_node): its record under "node" and its id under "id", or a text that
// says why no node follows. Throws naming what is missing, and for a following node whose
// function has no target.
NextTarget next_target(const Value& next_node);

// Pads a joints target with zeros up to `count` entries and returns it. The document keeps the
// longer list: the list is the one the following node holds.
const Value& pad_joints(const NextTarget& target, std::size_t count);

// The pose of the detection plugin's result among `plugins` (plugin name to result), which must
// be a pair (error, pose).
const Value& detection_pose(const Value* plugins);

}  // namespace vantorel::robot
