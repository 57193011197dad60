#pragma once
// The workflow service object: the node catalogue, the plugin registry and the workflow
// document kept in the scene record.
#include <memory>
#include <string>

#include "ops/operation.h"
#include "plugins/plugin.h"
#include "scene/ordered_map.h"
#include "value/value.h"

namespace vantorel {

class Scene;

class Workflow : public ops::Target {
 public:
  explicit Workflow(Scene& scene);

  // The catalogue nodes that the scene's objects can run, each with the names that run it.
  Value get_active_obj_nodes() const;
  // Stores the parsed JSON text as the scene record's "workflow".
  void set(const std::string& workflow_json);
  Value get() const;

  const ops::OperationTable& operations() const override;
  ops::Member member(std::string_view name) override;
  std::string display_name() const override { return "workflow"; }

  Scene& scene;
  bool running = false;
  const Value nodes;
  OrderedMap<std::string, std::shared_ptr<plugins::Plugin>> active_plugins_by_name;
};

// The fixed catalogue of node functions per kind.
Value node_catalogue();

}  // namespace vantorel
