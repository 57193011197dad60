#include "scene/workflow_graph.h"

#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel::workflow {
namespace {

// A node id as the table keys it; the robot's signals also take an integer cursor.
std::string node_key(const Value& id, const std::string& what) {
  if (id.is_string()) return id.as_string();
  if (id.is_int()) return std::to_string(id.as_int());
  throw std::invalid_argument(what + " is not a node id");
}

NextTarget move_target(const Value& node, const std::string& key) {
  const Value& args = record_entry(node, "args", "node '" + key + "'");
  const Record* fields = args.is_record() ? &args.as_record() : nullptr;
  if (const Value* point = fields ? fields->find("point") : nullptr) return {NextTarget::Kind::point, *point};
  if (const Value* joints = fields ? fields->find("joints") : nullptr) {
    if (!joints->is_list()) throw std::invalid_argument("the following node's 'joints' is not a list");
    return {NextTarget::Kind::joints, *joints};
  }
  return {NextTarget::Kind::no_target, Value()};
}

}  // namespace

bool is_error(const Value& error) { return !error.is_none() && !(error.is_string() && error.as_string().empty()); }

std::string node_where(const std::string& id) { return "workflow node " + to_literal(Value(id)); }

const Value& required(const Record& record, std::string_view key, const std::string& where) {
  const Value* value = record.find(key);
  if (!value) throw std::invalid_argument(where + " has no \"" + std::string(key) + "\"");
  return *value;
}

const std::string& required_string(const Record& record, std::string_view key, const std::string& where) {
  const Value& value = required(record, key, where);
  if (!value.is_string())
    throw std::invalid_argument("\"" + std::string(key) + "\" of " + where + " must be a string, got " + to_literal(value));
  return value.as_string();
}

const Record& Graph::node(const Value& id) const {
  if (!id.is_string()) throw std::invalid_argument("a workflow node id must be a string, got " + to_literal(id));
  return node(id.as_string());
}

const Record& Graph::node(const std::string& id) const {
  if (!declare_.is_record()) throw std::invalid_argument("\"declare\" of the workflow document must be a record");
  const Value* node = declare_.as_record().find(id);
  if (!node) throw std::invalid_argument("\"declare\" holds no node " + to_literal(Value(id)));
  if (!node->is_record()) throw std::invalid_argument(node_where(id) + " must be a record");
  return node->as_record();
}

Value Graph::following(const Record& node, const std::string& id, const Value& error) const {
  if (const Value* next = node.find("next"); next && !is_error(error)) return *next;
  const Value* alt = node.find("alt");
  if (!alt) return Value();
  if (!alt->is_list() && !alt->is_tuple()) throw std::invalid_argument("\"alt\" of " + node_where(id) + " must be a list");
  for (const Value& branch : alt->items()) {
    if (!branch.is_record()) throw std::invalid_argument("an \"alt\" entry of " + node_where(id) + " is not a record");
    const Value& err = required(branch.as_record(), "err", "an \"alt\" entry of " + node_where(id));
    const Value& next = required(branch.as_record(), "next", "an \"alt\" entry of " + node_where(id));
    if (err == error) return next;
  }
  return Value();
}

NextTarget next_target(const Value& declare, const Value& cursor) {
  const std::string cursor_key = node_key(cursor, "the cursor");
  const Value& current = record_entry(declare, cursor_key, "declare");
  const Value& next_id = record_entry(current, "next", "node '" + cursor_key + "'");
  const std::string next_key = node_key(next_id, "the next node of '" + cursor_key + "'");
  const Value& following = record_entry(declare, next_key, "declare");
  const Value& fun = record_entry(following, "fun", "node '" + next_key + "'");
  const std::string f = fun.is_string() ? fun.as_string() : "";
  if (f == "move_relatively") return {NextTarget::Kind::relative_move, Value()};
  if (f == "move") return move_target(following, next_key);
  if (f == "pick_move") return {NextTarget::Kind::detection, Value()};
  throw std::invalid_argument("'task_next' cannot take its base pose from a node of function '" + f + "'");
}

const Value& pad_joints(const NextTarget& target, std::size_t count) {
  if (target.kind != NextTarget::Kind::joints) throw std::logic_error("only a joints target can be padded");
  List& values = target.value.as_list();  // the node's own list: a Value shares what it holds
  while (values.size() < count) values.emplace_back(0);
  return target.value;
}

const Value& stored_declare(const Value& scene_record) {
  return record_entry(record_entry(scene_record, "workflow", "the scene record"), "declare", "the workflow document");
}

const Value& detection_pose(const Value* plugins) {
  if (!plugins) throw std::invalid_argument("no 'plugins' given to read the detection plugin's pose from");
  const Value& result = record_entry(*plugins, detection_plugin, "plugins");
  if ((!result.is_tuple() && !result.is_list()) || result.items().size() != 2) {
    throw std::invalid_argument("the detection plugin's result is not a pair (error, pose)");
  }
  return result.items()[1];
}

}  // namespace vantorel::workflow
