/*
 * Finds nodes in a workflow's table and works out which one comes next. Graph::following chooses
 * by the outcome of a node, through "next" or the branches of "alt", and throws on a malformed
 * document. Graph::next_node looks at "next" alone and answers a text instead of throwing for a
 * broken link.
 */
#include "scene/workflow_graph.h"

#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel::workflow {
namespace {

// A node id as the table keys it; a signal called from the channel may name its node by an integer.
std::string node_key(const Value& id, const std::string& what) {
  if (id.is_string()) return id.as_string();
  if (id.is_int()) return std::to_string(id.as_int());
  throw std::invalid_argument(what + " is not a node id");
}

}  // namespace

// Other values count as errors whatever they hold, so 0, false and an empty record are errors too.
bool is_error(const Value& error) { return !error.is_none() && !(error.is_string() && error.as_string().empty()); }

std::string node_where(const std::string& id) { return "workflow node " + to_literal(Value(id)); }

// The result refers into `record`, so it must not be used after that entry or the record is gone.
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

// Integers are refused here; the conversion of 7 to "7" belongs to next_node alone.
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
  // After an error "next" is passed over. A node without "next" goes through "alt" on success as
  // well, where an entry whose "err" equals the outcome can match.
  if (const Value* next = node.find("next"); next && !is_error(error)) return *next;
  const Value* alt = node.find("alt");
  if (!alt) return Value();
  if (!alt->is_list() && !alt->is_tuple()) throw std::invalid_argument("\"alt\" of " + node_where(id) + " must be a list");
  for (const Value& branch : alt->items()) {
    if (!branch.is_record()) throw std::invalid_argument("an \"alt\" entry of " + node_where(id) + " is not a record");
    const Value& err = required(branch.as_record(), "err", "an \"alt\" entry of " + node_where(id));
    const Value& next = required(branch.as_record(), "next", "an \"alt\" entry of " + node_where(id));
    // The first match wins. Both keys are demanded before this test, so a malformed entry throws
    // even if it would not match, while entries behind the match are not looked at.
    if (err == error) return next;
  }
  return Value();
}

// Most signals never look at the node that follows: a document whose "next" leads nowhere fails
// only the signal that needs it, with the reason handed to it here.
Value Graph::next_node(const Value& id) const {
  // Only invalid_argument becomes a text; other exceptions pass on to the caller.
  try {
    const std::string key = node_key(id, "the cursor");
    const Value& current = record_entry(declare_, key, "declare");
    const Value& next_id = record_entry(current, "next", "node '" + key + "'");
    const std::string next_key = node_key(next_id, "the next node of '" + key + "'");
    // The id is handed out in its string form: a "next" of 7 gives {"id": "7", ...}.
    return Value(Record{{"id", next_key}, {"node", record_entry(declare_, next_key, "declare")}});
  } catch (const std::invalid_argument& e) {
    return Value(e.what());
  }
}

const Value& stored_declare(const Value& scene_record) {
  return record_entry(record_entry(scene_record, "workflow", "the scene record"), "declare", "the workflow document");
}

}  // namespace vantorel::workflow
