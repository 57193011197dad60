#pragma once
// The graph of a workflow document: its table `declare` (node id to node record) and what follows
// a node. The runner walks it; a signal that starts from the node after the running one (the
// robot's relative move to "task_next") asks here for that node's target.
#include <cstddef>
#include <string>

#include "value/value.h"

namespace vantorel::workflow {

// The name the workflow registers the detection plugin under; signals find its result under the
// same name among the `plugins` they are given.
inline constexpr const char* detection_plugin = "Orbisk";

// Whether a node's outcome counts as an error: none and "" do not.
bool is_error(const Value& error);

// How errors name a node: workflow node 'n1'.
std::string node_where(const std::string& id);

// The entry `key` of a document record; throws naming `where` when it is missing.
const Value& required(const Record& record, std::string_view key, const std::string& where);
const std::string& required_string(const Record& record, std::string_view key, const std::string& where);

class Graph {
 public:
  // `declare` is the live table: signals may change the node records it holds.
  explicit Graph(Value declare = Value()) : declare_(std::move(declare)) {}
  const Value& declare() const { return declare_; }
  // The record of node `id`; throws naming the id when the table has none or it is no record.
  const Record& node(const Value& id) const;
  const Record& node(const std::string& id) const;
  // The id that follows `node` (whose id is `id`) on `error` by its `next` or `alt`; none when no
  // node follows.
  Value following(const Record& node, const std::string& id, const Value& error) const;

 private:
  Value declare_;
};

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

// The target of the node that follows node `cursor` by its "next" in `declare`. Throws naming
// what is missing, and for a following node whose function has no target.
NextTarget next_target(const Value& declare, const Value& cursor);

// Pads a joints target with zeros up to `count` entries and returns it. The document keeps the
// longer list: the list is the one the following node holds.
const Value& pad_joints(const NextTarget& target, std::size_t count);

// The "declare" of the workflow document stored in a scene record.
const Value& stored_declare(const Value& scene_record);

// The pose of the detection plugin's result among `plugins` (plugin name to result), which must
// be a pair (error, pose).
const Value& detection_pose(const Value* plugins);

}  // namespace vantorel::workflow
