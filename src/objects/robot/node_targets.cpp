/*
 * Picks poses and joint lists out of loosely typed workflow values, checking each level before
 * going deeper so that a malformed document fails with a text naming the entry. next_target
 * chooses the kind from the following node's function, and only its joints kind may go on to
 * pad_joints. detection_pose works on its own, on the plugins' results.
 */
#include "objects/robot/node_targets.h"

#include <stdexcept>
#include <string>

#include "value/literal_writer.h"

namespace vantorel::robot {
namespace {

NextTarget move_target(const Value& node, const std::string& key) {
  const Value& args = record_entry(node, "args", "node '" + key + "'");
  const Record* fields = args.is_record() ? &args.as_record() : nullptr;
  // `point` wins when both keys are present. Arguments that are not a record leave `fields` null,
  // so both lookups are skipped and the answer is no_target, not an error.
  if (const Value* point = fields ? fields->find("point") : nullptr) return {NextTarget::Kind::point, *point};
  if (const Value* joints = fields ? fields->find("joints") : nullptr) {
    // Checked here because pad_joints later takes the value as a list without asking.
    if (!joints->is_list()) throw std::invalid_argument("the following node's 'joints' is not a list");
    return {NextTarget::Kind::joints, *joints};
  }
  return {NextTarget::Kind::no_target, Value()};
}

}  // namespace

NextTarget next_target(const Value& next_node) {
  if (next_node.is_string()) throw std::invalid_argument(next_node.as_string());
  const Value& id = record_entry(next_node, "id", "the next node");
  if (!id.is_string()) throw std::invalid_argument("the next node's id must be a string, got " + to_literal(id));
  const std::string& key = id.as_string();
  const Value& following = record_entry(next_node, "node", "the next node");
  const Value& fun = record_entry(following, "fun", "node '" + key + "'");
  // A function that is not a string matches none of the names below and ends at the last throw.
  const std::string f = fun.is_string() ? fun.as_string() : "";
  if (f == "move_relatively") return {NextTarget::Kind::relative_move, Value()};
  if (f == "move") return move_target(following, key);
  if (f == "pick_move") return {NextTarget::Kind::detection, Value()};
  throw std::invalid_argument("'task_next' cannot take its base pose from a node of function '" + f + "'");
}

const Value& pad_joints(const NextTarget& target, std::size_t count) {
  if (target.kind != NextTarget::Kind::joints) throw std::logic_error("only a joints target can be padded");
  // For a count of 6, [0.1, 0.2] gains four zeros; a list that already has 6 or more is left as it
  // is.
  List& values = target.value.as_list();  // the node's own list: a Value shares what it holds
  while (values.size() < count) values.emplace_back(0);
  return target.value;
}

const Value& detection_pose(const Value* plugins) {
  if (!plugins) throw std::invalid_argument("no 'plugins' given to read the detection plugin's pose from");
  const Value& result = record_entry(*plugins, detection_plugin, "plugins");
  if ((!result.is_tuple() && !result.is_list()) || result.items().size() != 2) {
    throw std::invalid_argument("the detection plugin's result is not a pair (error, pose)");
  }
  return result.items()[1];
}

}  // namespace vantorel::robot
