#include "channel/evaluator.h"

#include "value/literal_writer.h"

namespace vantorel::channel {

Arguments bind_arguments(const Operation& op, std::vector<Value> args,
                         std::vector<std::pair<std::string, Value>> kwargs) {
  Arguments out;
  if (op.takes_anything) {
    out.positional = std::move(args);
    for (auto& [name, value] : kwargs) out.keywords.as_record().set(name, std::move(value));
    return out;
  }
  const std::string where = "'" + op.name + "'";
  if (args.size() > op.params.size())
    throw EvaluationError(where + " takes " + std::to_string(op.params.size()) + " positional arguments, " +
                          std::to_string(args.size()) + " given");
  std::vector<std::optional<Value>> slots(op.params.size());
  for (std::size_t i = 0; i < args.size(); ++i) slots[i] = std::move(args[i]);
  for (auto& [name, value] : kwargs) {
    std::size_t i = 0;
    while (i < op.params.size() && op.params[i].name != name) ++i;
    if (i == op.params.size()) throw EvaluationError(where + " has no parameter '" + name + "'");
    if (slots[i]) throw EvaluationError(where + " got parameter '" + name + "' twice");
    slots[i] = std::move(value);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      if (!op.params[i].fallback) throw EvaluationError(where + " misses its argument '" + op.params[i].name + "'");
      slots[i] = op.params[i].fallback->deep_copy();
    }
    out.bound.push_back(std::move(*slots[i]));
  }
  return out;
}

Target& Evaluator::resolve(const Call& call) const {
  const auto root = roots_.find(call.root);
  if (root == roots_.end()) throw EvaluationError("no service object '" + call.root + "'");
  Target* target = root->second;
  for (std::size_t i = 0; i < call.steps.size(); ++i) {
    const CallStep& step = call.steps[i];
    if (step.kind == CallStep::Kind::Lookup)
      throw EvaluationError("a lookup " + to_literal(step.key) + " on " + target->channel_name() + ", which is no registry");
    const Member member = target->channel_member(step.name);
    if (!member.exists()) throw EvaluationError(target->channel_name() + " has no member '" + step.name + "'");
    if (member.object) {
      target = member.object;
      continue;
    }
    if (i + 1 >= call.steps.size() || call.steps[i + 1].kind != CallStep::Kind::Lookup)
      throw EvaluationError("'" + step.name + "' is a registry: a lookup [key] must follow it");
    target = &member.lookup(call.steps[++i].key);
  }
  return *target;
}

Value Evaluator::evaluate(const Call& call) const {
  Target& target = resolve(call);
  const Operation* op = target.channel_operations().find(call.operation);
  if (!op) throw EvaluationError(target.channel_name() + " has no channel operation '" + call.operation + "'");
  return op->run(target, bind_arguments(*op, call.args, call.kwargs));
}

}  // namespace vantorel::channel
