/*
 * Runs a parsed call in three stages: it walks the steps from a named root to a target, finds the
 * operation in that target's own table, then binds the arguments and runs it. A failure to find or
 * bind raises EvaluationError, while what the operation itself throws passes through unchanged.
 */
#include "channel/evaluator.h"

#include "ops/binding.h"
#include "value/literal_writer.h"

namespace vantorel::channel {

ops::Target& Evaluator::resolve(const Call& call) const {
  const auto root = roots_.find(call.root);
  if (root == roots_.end()) throw EvaluationError("no service object '" + call.root + "'");
  ops::Target* target = root->second;
  for (std::size_t i = 0; i < call.steps.size(); ++i) {
    const CallStep& step = call.steps[i];
    if (step.kind == CallStep::Kind::Lookup)
      throw EvaluationError("a lookup " + to_literal(step.key) + " on " + target->display_name() + ", which is no registry");
    const ops::Member member = target->member(step.name);
    if (!member.exists()) throw EvaluationError(target->display_name() + " has no member '" + step.name + "'");
    if (member.object) {
      target = member.object;
      continue;
    }
    // A member without an object counts as a registry and takes the next step as its key, which
    // ++i consumes. Steps name, key, name therefore run the loop body twice, and the Lookup check
    // above only meets keys that follow no registry.
    if (i + 1 >= call.steps.size() || call.steps[i + 1].kind != CallStep::Kind::Lookup)
      throw EvaluationError("'" + step.name + "' is a registry: a lookup [key] must follow it");
    target = &member.lookup(call.steps[++i].key);
  }
  return *target;
}

Value Evaluator::evaluate(const Call& call) const {
  ops::Target& target = resolve(call);
  const ops::Operation* op = target.operations().find(call.operation);
  if (!op) throw EvaluationError(target.display_name() + " has no channel operation '" + call.operation + "'");
  ops::Arguments arguments;
  try {
    arguments = ops::bind_arguments(*op, call.args, call.kwargs);
  } catch (const ops::BindError& e) {
    throw EvaluationError(e.what());
  }
  return op->run(target, arguments);
}

}  // namespace vantorel::channel
