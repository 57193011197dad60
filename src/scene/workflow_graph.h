#pragma once
// The graph of a workflow document: its table `declare` (node id to node record) and what follows
// a node. The runner walks it and hands each signal the node that follows the one it runs.
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel::workflow {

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
  // The record of node `id`; throws naming the id when the table has none or it is no record.
  const Record& node(const Value& id) const;
  const Record& node(const std::string& id) const;
  // The id that follows `node` (whose id is `id`) on `error` by its `next` or `alt`; none when no
  // node follows.
  Value following(const Record& node, const std::string& id, const Value& error) const;
  // The node that follows node `id` (a string, or an integer for the string of its digits) by its
  // "next", as a signal is handed it: {"id": its id, "node": its record, the live one}; when no
  // node follows so, a text that says why ("node 'a' has no 'next'").
  Value next_node(const Value& id) const;

 private:
  Value declare_;
};

// The "declare" of the workflow document stored in a scene record.
const Value& stored_declare(const Value& scene_record);

}  // namespace vantorel::workflow
