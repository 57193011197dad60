/*
 * Turns a call by name into a run of the target's operation. call() finds the operation,
 * bind_arguments() puts each value into the slot of its parameter and checks its type, and only
 * then does the operation run, so a binding error leaves the target untouched by it.
 */
#include "ops/binding.h"

#include <optional>

#include "value/literal_writer.h"
#include "value/number_checks.h"

namespace vantorel::ops {
namespace {

// The numeric checks name the argument as `what` says, as the operations did that read them.
void check_number(const Param& param, const Value& v) {
  const std::string& what = param.what.empty() ? param.name : param.what;
  // The checks are called only for their exceptions, which become BindError so that callers meet
  // one type for all binding failures.
  try {
    switch (param.type) {
      case Param::Number: number_of(v, what); break;
      case Param::Count: count_of(v, what); break;
      case Param::Vec3: three_numbers_of(v, what); break;
      default: break;
    }
  } catch (const std::invalid_argument& e) {
    throw BindError(e.what());
  }
}

void check_type(const Operation& op, const Param& param, const Value& v) {
  const char* expected = nullptr;
  switch (param.type) {
    case Param::Any: return;
    case Param::Bool:
      if (!v.is_bool()) expected = "True or False";
      break;
    case Param::String:
      if (!v.is_string()) expected = "a string";
      break;
    case Param::Number:
    case Param::Count:
    case Param::Vec3: return check_number(param, v);
  }
  if (expected)
    throw BindError(op.name + ": '" + param.name + "' must be " + expected + ", got " + to_literal(v));
}

}  // namespace

Arguments bind_arguments(const Operation& op, std::vector<Value> args, KeywordArguments kwargs) {
  Arguments out;
  // These operations declare no parameters, so nothing is checked here and they must examine the
  // values themselves.
  if (op.takes_anything) {
    out.positional = std::move(args);
    for (auto& [name, value] : kwargs) out.keywords.as_record().set(name, std::move(value));
    return out;
  }
  const std::string where = "'" + op.name + "'";
  if (args.size() > op.params.size())
    throw BindError(where + " takes " + std::to_string(op.params.size()) + " positional arguments, " +
                    std::to_string(args.size()) + " given");
  // An empty slot means not given yet, which tells a missing argument from one given as an empty
  // Value. For parameters a and b with b defaulting to 2, the call (1) fills slot 0 and leaves
  // slot 1 for the default.
  std::vector<std::optional<Value>> slots(op.params.size());
  for (std::size_t i = 0; i < args.size(); ++i) slots[i] = std::move(args[i]);
  for (auto& [name, value] : kwargs) {
    std::size_t i = 0;
    while (i < op.params.size() && op.params[i].name != name) ++i;
    if (i == op.params.size()) throw BindError(where + " has no parameter '" + name + "'");
    if (slots[i]) throw BindError(where + " got parameter '" + name + "' twice");
    slots[i] = std::move(value);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      if (!op.params[i].fallback) throw BindError(where + " misses its argument '" + op.params[i].name + "'");
      // Copied so that an operation changing its argument cannot alter the default for later
      // calls.
      slots[i] = op.params[i].fallback->deep_copy();
    }
    // Runs after the defaults are filled in, so a default of the wrong type fails too.
    check_type(op, op.params[i], *slots[i]);
    out.bound.push_back(std::move(*slots[i]));
  }
  return out;
}

Value call(Target& target, const std::string& name, std::vector<Value> args, KeywordArguments kwargs) {
  const Operation* op = target.operations().find(name);
  if (!op) throw BindError(target.display_name() + " has no operation '" + name + "'");
  // `op` points into the target's table, so operations() must return one that outlives the run, as
  // a static table does.
  return op->run(target, bind_arguments(*op, std::move(args), std::move(kwargs)));
}

}  // namespace vantorel::ops
