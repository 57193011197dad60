// The workflow runner: calls a node's signal, then polls its object once per scene tick from a
// step on the scene's action queue until it is idle, and follows `next` or `alt` on its result.
#include <stdexcept>
#include <string_view>

#include "ops/binding.h"
#include "scene/scene.h"
#include "scene/workflow_graph.h"
#include "services/workflow.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {

using workflow::is_error;
using workflow::node_where;
using workflow::required;
using workflow::required_string;

// An error as the trace lines write it: a string unchanged, anything else in literal notation.
std::string error_text(const Value& error) { return error.is_string() ? error.as_string() : to_literal(error); }

// The "name" of node `id`. The runner reads it on every scene tick while it waits, so the node's
// description for the error message is only written when the name is missing or wrong.
const std::string& node_object_name(const Record& node, const std::string& id) {
  const Value* name = node.find("name");
  return name && name->is_string() ? name->as_string() : required_string(node, "name", node_where(id));
}

constexpr std::string_view signal_prefix = "signal_";

}  // namespace

bool has_workflow_function(const ops::Target& target, const std::string& fun) {
  return target.operations().find(std::string(signal_prefix) + fun) != nullptr;
}

std::vector<std::string> workflow_functions(const ops::Target& target) {
  std::vector<std::string> functions;
  for (const std::string& name : target.operations().names())
    if (name.starts_with(signal_prefix)) functions.push_back(name.substr(signal_prefix.size()));
  return functions;
}

void Workflow::start() {
  if (running()) {
    scene_.log().line("Workflow has started");
    return;
  }
  // The document is checked before anything changes: a start that fails leaves the workflow off.
  const Value document = get();
  if (!document.is_record()) throw std::invalid_argument("the workflow document must be a record, got " + to_literal(document));
  const Record& fields = document.as_record();
  required(fields, "run", "the workflow document");
  const Value declare = required(fields, "declare", "the workflow document");
  state_ = RunState::running;
  node_ = Value();
  graph_ = workflow::Graph(declare);
  document_ = document;
  step(++run_number_, std::nullopt);
}

void Workflow::stop() {
  state_ = RunState::off;
  node_ = Value();
  ++run_number_;
  for (const auto& [name, plugin] : active_plugins_by_name_) plugin->cancel();
  scene_.restore();
}

ops::SignalTarget& Workflow::find_object(const std::string& name) {
  if (SceneObject* object = scene_.registry().find_by_name(name)) return *object;
  if (const auto* plugin = active_plugins_by_name_.find(name)) return **plugin;
  throw std::invalid_argument("no scene object and no plugin is named " + to_literal(Value(name)));
}

void Workflow::step(std::uint64_t run, const std::optional<std::string>& previous) {
  if (!running() || run != run_number_) return;
  Value error;
  std::vector<Value> values;
  Value following;
  if (!previous) {
    following = document_.as_record().at("run");
  } else {
    // The node's object may have gone (the editor removed or renamed it) or its record may be
    // broken: the run stops as on a failed call, and the service goes on.
    try {
      const Record& node = graph_.node(*previous);
      ops::SignalTarget& object = find_object(node_object_name(node, *previous));
      if (!object.idle()) return queue_step(run, *previous);
      const Value& result = object.result();
      if (!result.is_tuple() || result.as_tuple().empty())
        throw std::invalid_argument(object.display_name() + " holds no result tuple: " + to_literal(result));
      values = result.as_tuple();
      error = values.front();
      values.erase(values.begin());
      following = graph_.following(node, *previous, error);
    } catch (const std::exception& e) {
      return stop_run("the outcome of workflow node " + to_literal(Value(*previous)) + " cannot be read", e);
    }
  }
  if (following.is_none() || following == Value("")) {
    if (is_error(error)) scene_.log().line("error " + error_text(error));
    scene_.log().line("Workflow finished.");
    state_ = RunState::finished;
    return;
  }
  try {
    call_node(following, error, values);
  } catch (const std::exception& e) {
    return stop_run("workflow node " + to_literal(following) + " could not be run", e);
  }
  node_ = following;
  queue_step(run, following.as_string());
}

void Workflow::stop_run(const std::string& what, const std::exception& error) {
  scene_.log().line("Traceback: " + what + "\n  error: " + error.what());
  scene_.log().line("Workflow stopped!");
  state_ = RunState::stopped;
}

void Workflow::call_node(const Value& id, const Value& error, const std::vector<Value>& values) {
  const Record& node = graph_.node(id);
  const std::string where = node_where(id.as_string());
  const std::string name = required_string(node, "name", where);
  const std::string fun = required_string(node, "fun", where);
  const Value args = node.get("args", Value::record());
  if (!args.is_record()) throw std::invalid_argument("\"args\" of " + where + " must be a record, got " + to_literal(args));
  ops::SignalTarget& object = find_object(name);
  scene_.log().line("err " + error_text(error));
  scene_.log().line("sig " + fun);
  scene_.log().line("val " + to_literal(Value::tuple(values)));
  scene_.log().line("args " + to_literal(args));
  if (!has_workflow_function(object, fun))
    throw std::invalid_argument(object.display_name() + " has no workflow function " + to_literal(Value(fun)) +
                                " (kind " + object.kind() + ")");
  ops::KeywordArguments kwargs;
  for (const auto& [key, value] : args.as_record()) kwargs.emplace_back(key, value);
  kwargs.emplace_back(ops::runner_keywords::next_node, graph_.next_node(id));
  kwargs.emplace_back(ops::runner_keywords::plugins, plugin_results());
  ops::call(object, std::string(signal_prefix) + fun, values, std::move(kwargs));
}

Value Workflow::get_state() const {
  const auto name = [](RunState state) {
    switch (state) {
      case RunState::off: return "off";
      case RunState::running: return "running";
      case RunState::finished: return "finished";
      case RunState::stopped: return "stopped";
    }
    return "";
  };
  return Value(Record{{"state", Value(name(state_))}, {"node", node_}});
}

void Workflow::queue_step(std::uint64_t run, const std::string& id) {
  scene_.queue_action({"workflow step", [this, run, id] { step(run, id); }});
}

Value Workflow::plugin_results() const {
  Record plugins;
  for (const auto& [name, plugin] : active_plugins_by_name_) plugins.set(name, plugin->result());
  return Value(std::move(plugins));
}

}  // namespace vantorel
