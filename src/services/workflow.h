#pragma once
// The workflow service object: the node catalogue, the plugin registry (whose plugins the scene
// ticks while the workflow keeps them) and the workflow document kept in the scene record.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ops/operation.h"
#include "plugins/plugin.h"
#include "scene/workflow_graph.h"
#include "value/ordered_map.h"
#include "value/value.h"

namespace vantorel {

class Scene;

class Workflow : public ops::Target {
 public:
  // Traces of the plugins go to `traces`.
  explicit Workflow(Scene& scene, std::ostream& traces = std::cerr);

  // The catalogue nodes that the scene's objects can run, each with the names that run it.
  Value get_active_obj_nodes() const;
  // Stores the parsed JSON text as the scene record's "workflow".
  void set(const std::string& workflow_json);
  Value get() const;
  // Starts a run of the stored document: its first node's signal is called at once, each
  // following one from a runner step on the scene's action queue.
  void start();
  // Ends the run (its pending step drops out), ends pending plugin work and restores the scene.
  void stop();
  // Where the runner stands: {"state": "off" | "running" | "finished" | "stopped", "node": the
  // id of the node last called, or None}.
  Value get_state() const;

  const ops::OperationTable& operations() const override;
  ops::Member member(std::string_view name) override;
  std::string display_name() const override { return "workflow"; }

  // True from a start until the next stop; a run that ends keeps it.
  bool running() const { return state_ != RunState::off; }
  const OrderedMap<std::shared_ptr<plugins::Plugin>>& active_plugins_by_name() const { return active_plugins_by_name_; }

 private:
  // One runner step: waits for the outcome of `previous` (none: the run's first node), then
  // calls the node that follows it. A step of an earlier run drops out.
  void step(std::uint64_t run, const std::optional<std::string>& previous);
  // Writes the trace lines of a call and calls the node's signal.
  void call_node(const Value& id, const Value& error, const std::vector<Value>& values);
  void queue_step(std::uint64_t run, const std::string& id);
  // Ends the run on a failure: its trace, then "Workflow stopped!"; nothing more is queued.
  void stop_run(const std::string& what, const std::exception& error);
  // The node's object: the scene object of that name, else the plugin.
  ops::SignalTarget& find_object(const std::string& name);
  // The plugin registry as the signals see it: each plugin's name mapped to its present result.
  Value plugin_results() const;

  // Where the runner stands: off until a start and again after a stop; a run under way; or a run
  // that ended by itself, which stays until the stop.
  enum class RunState { off, running, finished, stopped };

  Scene& scene_;
  RunState state_ = RunState::off;
  const Value nodes_;
  OrderedMap<std::shared_ptr<plugins::Plugin>> active_plugins_by_name_;
  std::uint64_t run_number_ = 0;
  Value node_;  // the node last called in this run
  Value document_;  // the running document (the live one) and its node table
  workflow::Graph graph_;
};

// The fixed catalogue of node functions per kind.
Value node_catalogue();

// Whether a workflow node may name `fun` for the target: its operation table has signal_<fun>.
bool has_workflow_function(const ops::Target& target, const std::string& fun);
// Every function a node may name for the target, in its operation table's order.
std::vector<std::string> workflow_functions(const ops::Target& target);

}  // namespace vantorel
