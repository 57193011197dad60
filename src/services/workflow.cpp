/*
 * Builds the node catalogue and serves the client's operations on the workflow. The constructor
 * registers one vision plugin twice: with the scene, which ticks it, and in the map by name, where
 * nodes and clients find it. Listing fills a copy of the catalogue with the names of the scene's
 * present objects and drops the nodes left without one. The document itself lives in the scene:
 * set() parses and stores it there, and get() reads it back.
 */
#include "services/workflow.h"

#include <stdexcept>

#include "objects/robot/node_targets.h"
#include "plugins/vision/vision.h"
#include "scene/scene.h"
#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

namespace {

Value args(std::initializer_list<std::pair<const char*, const char*>> entries) {
  List out;
  for (const auto& [name, kind] : entries) out.push_back(Value(Record{{"name", name}, {"kind", kind}}));
  return Value(std::move(out));
}

Value fun(const char* label, const char* f, List errs, Value arguments) {
  return Value(Record{{"label", label}, {"f", f}, {"errs", Value(std::move(errs))}, {"args", std::move(arguments)}});
}

// Names stay empty for kinds whose names come from scene objects; get_active_obj_nodes() fills
// them in.
Value node(const char* kind, List names, List funs) {
  return Value(Record{{"kind", kind}, {"names", Value(std::move(names))}, {"funs", Value(std::move(funs))}});
}

}  // namespace

// Each function must be a signal of its kind, and each signal of a kind is offered here unless
// tests/services/operation_lists_test.cpp lists it as left out.
Value node_catalogue() {
  // Puts the three shared arguments ahead of the function's own, so "move" lists mode, speed,
  // pickup, joints, point, home.
  const auto motion = [](std::initializer_list<std::pair<const char*, const char*>> rest) {
    List entries{Value(Record{{"name", "mode"}, {"kind", "String"}}), Value(Record{{"name", "speed"}, {"kind", "Flaot"}}),
                 Value(Record{{"name", "pickup"}, {"kind", "Bool"}})};
    // Held in a variable because as_list() refers into it; looping over a temporary's list could
    // leave that reference dangling.
    const Value extras = args(rest);
    for (const Value& extra : extras.as_list()) entries.push_back(extra);
    return Value(std::move(entries));
  };
  // Copies of a Value share their lists and records, so each camera node takes a deep copy and no
  // two nodes hold the same argument list.
  const Value capture_args = args({{"wait_for_seconds", "Float"}});
  return Value::list({
      node("Robot", {},
           {fun("Motion", "pick_move", {}, motion({{"vision_flow", "String"}})),
            fun("Motion", "move", {}, motion({{"joints", "List"}, {"point", "List"}, {"home", "Bool"}})),
            fun("Motion", "move_relatively", {}, motion({{"target", "String"}, {"point", "List"}})),
            fun("EndEffector", "pick", {}, Value::list()), fun("EndEffector", "place", {}, Value::list())}),
      node("Camera3DReal", {}, {fun("Vision", "capture", {"failed"}, capture_args.deep_copy())}),
      node("Camera3D", {}, {fun("Vision", "capture", {"failed"}, capture_args.deep_copy())}),
      node("Placer", {}, {fun("PlacingContainer", "generate", {"failed"}, Value::list())}),
      node("Stacker", {}, {fun("StackingContainer", "generate", {"failed"}, Value::list())}),
      node("Vision", {robot::detection_plugin}, {fun("Vision", "detect", {}, args({{"vision_flow", "String"}}))}),
  });
}

Workflow::Workflow(Scene& owner, std::ostream& traces) : scene_(owner), nodes_(node_catalogue()) {
  auto vision = std::make_shared<plugins::Vision>(robot::detection_plugin, scene_.tmp_dir, scene_.log(), traces);
  scene_.add_ticked_work(vision);
  // Read before the call below, since the order in which arguments are evaluated is not fixed and
  // the move could empty `vision` first.
  const std::string name = vision->name();
  active_plugins_by_name_.set(name, std::move(vision));
}

Value Workflow::get_active_obj_nodes() const {
  // Names are pushed into this copy; pushed into nodes_ itself they would pile up from call to
  // call.
  const Value copy = nodes_.deep_copy();
  for (const auto& [name, object] : scene_.registry().by_name()) {
    for (const Value& n : copy.as_list())
      if (n.as_record().at("kind") == Value(object->kind())) n.as_record().at("names").as_list().push_back(name);
  }
  List offered;
  // Filtering waits until all objects have been seen. With a single Robot object "r1" the result
  // is the Robot node with that name and the Vision node, whose plugin name is preset.
  for (const Value& n : copy.as_list())
    if (!n.as_record().at("names").as_list().empty()) offered.push_back(n);
  return Value(std::move(offered));
}

// Parsing and the depth check both come before the store, so text that fails leaves the earlier
// document in place. With a limit of 512, a depth of 511 is stored and 512 is refused, although
// parse_json reads it.
void Workflow::set(const std::string& workflow_json) {
  Value document = parse_json(workflow_json);
  // The scene file holds the document one level down; deeper than that it could not be read back.
  if (nesting_depth(document) + 1 > max_json_depth)
    throw std::invalid_argument("the workflow document nests " + std::to_string(nesting_depth(document)) +
                                " deep; the scene file holds at most " + std::to_string(max_json_depth - 1));
  scene_.set_workflow(std::move(document));
}

Value Workflow::get() const {
  const Value* document = scene_.workflow();
  if (!document) throw std::runtime_error("the scene record holds no workflow");
  // Shares its lists and records with the stored document, so a change made through the result
  // reaches the scene's copy.
  return *document;
}

// An unknown member name gives an empty Member, while an unknown plugin, or a key that is not a
// string, throws on lookup. The lambda holds `this`, so the Member must not outlive the workflow.
ops::Member Workflow::member(std::string_view name) {
  if (name != "active_plugins_by_name") return {};
  return {nullptr, [this](const Value& key) -> Target& {
            const auto* plugin = key.is_string() ? active_plugins_by_name_.find(key.as_string()) : nullptr;
            if (!plugin) throw std::out_of_range("no plugin named " + to_literal(key));
            return **plugin;
          }};
}

const ops::OperationTable& Workflow::operations() const {
  using Self = Workflow;
  // One table serves all instances, so the handlers capture nothing and get the workflow as an
  // argument. Operations without a result use the comma to return an empty Value.
  static const ops::OperationTable table{
      operation<Self>("get_active_obj_nodes", {}, [](Self& s, const Arguments&) { return s.get_active_obj_nodes(); }),
      operation<Self>("set", {{"workflow", {}, ops::Param::String}},
                      [](Self& s, const Arguments& a) { return s.set(a[0].as_string()), Value(); }),
      operation<Self>("get", {}, [](Self& s, const Arguments&) { return s.get(); }),
      operation<Self>("start", {}, [](Self& s, const Arguments&) { return s.start(), Value(); }),
      operation<Self>("stop", {}, [](Self& s, const Arguments&) { return s.stop(), Value(); }),
      operation<Self>("get_state", {}, [](Self& s, const Arguments&) { return s.get_state(); }),
  };
  return table;
}

}  // namespace vantorel
