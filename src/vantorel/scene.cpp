/*
 * Runs a headless physics world with a ground plane and offers it to the channel as named
 * operations. A tick runs at most one queued scene action, then as many fixed time steps as fit
 * into the elapsed time; in each step the objects are updated before the engine advances. Objects
 * are held in two registries, by body id and by name, and lookups take dynamic values that are
 * checked before use. The operation table at the end maps channel calls onto these methods.
 */
#include "vantorel/scene.h"

#include <limits>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "value/literal_writer.h"
#include "vantorel/value_convert.h"

namespace vantorel {

using channel::Arguments;
using channel::operation;

Scene::Scene(int w, int h, std::string data, std::string tmp)
    : tmp_dir(std::move(tmp)), data_dir(std::move(data)), width(w), height(h) {
  // The members width, height and data_dir are already set when the body starts; the engine
  // options and the plane's path depend on them.
  engine_ = std::make_unique<engine::Engine>(engine::parse_engine_options(
      "--width=" + std::to_string(width) + " --height=" + std::to_string(height) + " --headless"));
  engine::PhysicsParameters parameters;
  parameters.erp = 1;
  parameters.contact_erp = 1;
  parameters.friction_erp = 1;
  engine_->set_physics_engine_parameter(parameters);
  engine_->set_time_step(timestep);
  engine_->set_gravity({0, 0, -9.81});
  plane = engine_->load_urdf(data_path("stock/plane.urdf"), {0, 0, 0}, Eigen::Quaterniond::Identity(), true);
}

// The registries are emptied in the body because engine_ is declared after them and would be
// destroyed first. Objects released here still find an engine, and the queued closures go before
// the objects they may refer to.
Scene::~Scene() {
  play(false);
  engine_->reset_simulation();
  actions.clear();
  active_objs_by_name.clear();
  active_objs.clear();
}

// "stock/plane.urdf" under "./vantorel_data" gives "./vantorel_data/stock/plane.urdf". An absolute
// path passes through, and an empty data_dir adds no slash, which would make the path absolute.
std::string Scene::data_path(const std::string& relative) const {
  if (!relative.empty() && relative.front() == '/') return relative;
  if (data_dir.empty() || data_dir.back() == '/') return data_dir + relative;
  return data_dir + "/" + relative;
}

void Scene::restore() {
  // Walks a snapshot, so a restore() that alters the registry does not disturb the loop.
  for (const auto& [name, object] : active_objs_by_name.snapshot()) object->restore();
}

void Scene::place_ground() {
  engine_->reset_base_position_and_orientation(plane, {0, 0, number_of(ground_z, "ground_z")},
                                               geometry::quat_from_euler({0, 0, 0}));
}

void Scene::set_ground_z(const Value& z) {
  // The result is dropped: the call stands first so that a value it rejects leaves ground_z as it
  // was.
  number_of(z, "ground_z");
  ground_z = z;
  place_ground();
}

void Scene::set_ground_texture(const std::string& texture) {
  ground_texture = texture;
  const int texture_id = engine_->load_texture(texture);
  engine_->change_visual_shape_texture(plane, -1, texture_id);
}

void Scene::update_for_tick(double dt) {
  if (!running) return;
  // Comes before the length test, so a queued action runs even in a tick too short for a physics
  // step.
  run_first_action(actions);
  if (timestep > dt) return;
  // The registries do not change during a tick; one copy serves every step.
  const auto objects = active_objs.snapshot();
  // With timestep 0.25 and dt 0.6 two steps run and the remaining 0.1 is dropped, not carried into
  // the next tick. timestep must be positive, or dt would not shrink and the loop would not end.
  while (timestep <= dt) {
    // Objects go first so that the engine step works on what they have just changed.
    for (const auto& [id, object] : objects) object->update(timestep);
    engine_->step_simulation();
    ++physics_steps_;
    dt -= timestep;
  }
}

// object.id already holds the new id when this is called. The entry moves only if the old id still
// leads to this very object; an unregistered object, or an old id held by another one, leaves the
// registry alone.
void Scene::body_rebuilt(ActiveObject& object, int old_id) {
  const ObjectPtr* held = active_objs.find(old_id);
  if (held && held->get() == &object) active_objs.rekey(old_id, object.id);
}

// A key of the wrong type gives std::invalid_argument, while a well-formed but unknown name gives
// std::out_of_range.
ActiveObject& Scene::object_by_name(const Value& name) {
  if (!name.is_string()) throw std::invalid_argument("object names are strings, got " + to_literal(name));
  const ObjectPtr* found = active_objs_by_name.find(name.as_string());
  if (!found) throw std::out_of_range("no object named " + to_literal(name));
  return **found;
}

ActiveObject& Scene::object_by_id(const Value& id) {
  if (!id.is_int()) throw std::invalid_argument("body ids are integers, got " + to_literal(id));
  // The range is tested before narrowing: with a 32-bit int, 4294967299 (2^32 + 3) would turn into
  // 3 and could find a different object.
  const bool fits = id.as_int() >= std::numeric_limits<int>::min() && id.as_int() <= std::numeric_limits<int>::max();
  const ObjectPtr* found = fits ? active_objs.find(static_cast<int>(id.as_int())) : nullptr;
  if (!found) throw std::out_of_range("no object with body id " + to_literal(id));
  return **found;
}

// The returned resolvers capture this, so they must not outlive the scene. An unknown member name
// gives an empty Member.
channel::Member Scene::channel_member(std::string_view name) {
  if (name == "active_objs_by_name") return {nullptr, [this](const Value& key) -> Target& { return object_by_name(key); }};
  if (name == "active_objs") return {nullptr, [this](const Value& key) -> Target& { return object_by_id(key); }};
  return {};
}

const channel::OperationTable& Scene::channel_operations() const {
  using Self = Scene;
  // Built on the first call and shared by all scenes, which is why the handlers receive the scene
  // as a parameter and capture nothing. Where a method returns void, the comma expression calls it
  // and then answers a none Value.
  static const channel::OperationTable table{
      operation<Self>("play", {{"run", Value(true)}},
                      [](Self& s, const Arguments& a) { return s.play(a[0].as_bool()), Value(); }),
      operation<Self>("restore", {}, [](Self& s, const Arguments&) { return s.restore(), Value(); }),
      operation<Self>("set_ground_z", {{"z", {}}}, [](Self& s, const Arguments& a) { return s.set_ground_z(a[0]), Value(); }),
      operation<Self>("set_ground_texture", {{"texture", {}}},
                      [](Self& s, const Arguments& a) { return s.set_ground_texture(a[0].as_string()), Value(); }),
      operation<Self>("save", {}, [](Self& s, const Arguments&) { return s.save(), Value(); }),
      operation<Self>("get_profile", {}, [](Self& s, const Arguments&) { return s.get_profile(); }),
      operation<Self>("get_active_obj_properties", {},
                      [](Self& s, const Arguments&) { return s.get_active_obj_properties(); }),
      operation<Self>("set_user_data", {{"val", {}}}, [](Self& s, const Arguments& a) { return s.set_user_data(a[0]), Value(); }),
      operation<Self>("rtt", {}, [](Self& s, const Arguments&) { return s.rtt(); }),
      operation<Self>("rotate", {{"x", {}}, {"y", {}}},
                      [](Self& s, const Arguments& a) {
                        // The argument names passed to number_of repeat the declared parameter
                        // names, so keep the two in step.
                        return s.rotate(number_of(a[0], "x"), number_of(a[1], "y")), Value();
                      }),
      operation<Self>("rotate_front", {}, [](Self& s, const Arguments&) { return s.set_view(0, -1), Value(); }),
      operation<Self>("rotate_back", {}, [](Self& s, const Arguments&) { return s.set_view(180, -1), Value(); }),
      operation<Self>("rotate_top", {}, [](Self& s, const Arguments&) { return s.set_view(0, -89), Value(); }),
      operation<Self>("rotate_left", {}, [](Self& s, const Arguments&) { return s.set_view(-89, -1), Value(); }),
      operation<Self>("rotate_right", {}, [](Self& s, const Arguments&) { return s.set_view(89, -1), Value(); }),
      operation<Self>("pan", {{"x", {}}, {"y", {}}},
                      [](Self& s, const Arguments& a) { return s.pan(number_of(a[0], "x"), number_of(a[1], "y")), Value(); }),
      operation<Self>("zoom", {{"f", {}}}, [](Self& s, const Arguments& a) { return s.zoom(number_of(a[0], "f")), Value(); }),
  };
  return table;
}

}  // namespace vantorel
