#pragma once
// Evaluation of a parsed call line: root, steps, operation, argument binding.
#include <map>
#include <stdexcept>
#include <string>

#include "ops/operation.h"
#include "value/literal_reader.h"

namespace vantorel::channel {

class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Evaluator {
 public:
  void add_root(std::string name, ops::Target& target) { roots_[std::move(name)] = &target; }
  Value evaluate(const Call& call) const;

 private:
  ops::Target& resolve(const Call& call) const;
  std::map<std::string, ops::Target*, std::less<>> roots_;
};

}  // namespace vantorel::channel
