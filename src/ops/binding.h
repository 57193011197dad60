#pragma once
// Binding of call arguments to an operation's declared parameters, shared by the command channel
// and the workflow runner.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::ops {

class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeywordArguments = std::vector<std::pair<std::string, Value>>;

// Binds positional values in order and keyword values by parameter name; parameters left out take
// (copies of) their defaults. Throws BindError naming the operation and the parameter, also for
// an argument that is not of the parameter's type ("select: 'name' must be a string, got 5").
Arguments bind_arguments(const Operation& op, std::vector<Value> args, KeywordArguments kwargs);

// Finds `name` in the target's table, binds the arguments and runs it. Throws BindError when the
// target has no such operation.
Value call(Target& target, const std::string& name, std::vector<Value> args, KeywordArguments kwargs);

}  // namespace vantorel::ops
