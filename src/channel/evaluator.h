#pragma once
// Evaluation of a parsed call line: root, steps, operation, argument binding.
#include <map>
#include <stdexcept>
#include <string>

#include "channel/operation.h"
#include "value/literal_reader.h"

namespace vantorel::channel {

class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Binds positional values in order and keyword values by parameter name; parameters left out take
// their defaults. Throws EvaluationError naming the operation and the parameter.
Arguments bind_arguments(const Operation& op, std::vector<Value> args,
                         std::vector<std::pair<std::string, Value>> kwargs);

class Evaluator {
 public:
  void add_root(std::string name, Target& target) { roots_[std::move(name)] = &target; }
  Value evaluate(const Call& call) const;

 private:
  Target& resolve(const Call& call) const;
  std::map<std::string, Target*, std::less<>> roots_;
};

}  // namespace vantorel::channel
