/*
 * Stores operations in a plain list searched by name. Names stay unique because both ways of
 * building a table go through add().
 */
#include "ops/operation.h"

namespace vantorel::ops {

std::array<double, 3> Arguments::vec3(std::size_t i) const {
  const std::vector<Value>& xyz = bound.at(i).items();
  return {xyz.at(0).as_number(), xyz.at(1).as_number(), xyz.at(2).as_number()};
}

OperationTable::OperationTable(std::initializer_list<Operation> operations) {
  for (const Operation& op : operations) add(op);
}

OperationTable OperationTable::extending(const OperationTable& base, std::initializer_list<Operation> operations) {
  OperationTable table = base;
  for (const Operation& op : operations) table.add(op);
  return table;
}

void OperationTable::add(Operation op) {
  for (Operation& present : operations_) {
    if (present.name == op.name) {
      // Replacing in place keeps the position, so an override does not change the order that
      // names() gives.
      present = std::move(op);
      return;
    }
  }
  operations_.push_back(std::move(op));
}

// The pointer goes into the vector, so a later add() to the same table may leave it dangling.
const Operation* OperationTable::find(std::string_view name) const {
  for (const Operation& op : operations_)
    if (op.name == name) return &op;
  return nullptr;
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  for (const Operation& op : operations_) out.push_back(op.name);
  return out;
}

Member Target::member(std::string_view) { return {}; }

}  // namespace vantorel::ops
