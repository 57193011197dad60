/*
 * Offers the scene to callers as named operations. The table passes most calls straight on to the
 * scene, its file or the viewport; the service itself adds the handling of failed saves, the time
 * report and the framing of all objects. member leads from a collection name and a key to a single
 * object, whose own operations can then be called.
 */
#include "services/scene_service.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "scene/scene.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

// Answers a lookup function, not an object: the key is resolved when that function is called, so
// it sees the registry as it is then. The function holds a reference to the registry and must not
// outlive the scene. Other names give an empty Member.
ops::Member SceneService::member(std::string_view name) {
  const ObjectRegistry& registry = scene_.registry();
  if (name == "active_objs_by_name")
    return {nullptr, [&registry](const Value& key) -> ops::Target& { return registry.at_name(key); }};
  if (name == "active_objs")
    return {nullptr, [&registry](const Value& key) -> ops::Target& { return registry.at_id(key); }};
  return {};
}

// Only SaveFailed ends here, as a trace. The plain runtime_error that the file throws when no
// scene was loaded is not caught and reaches the caller.
void SceneService::save() {
  try {
    file_.save();
  } catch (const SaveFailed& e) {
    traces_ << "vantorel: scene.save() failed; the scene file is unchanged and the scene stays as it is\n  error: "
            << e.what() << "\n" << std::flush;
  }
}

// How far the world has run: physics steps made, the simulated seconds they stand for, the
// simulated seconds dropped because the machine could not keep up, and the time scale.
Value SceneService::sim_time() const {
  // Read once, so that the step count and the seconds in one answer belong together. The seconds
  // are a product, not a running sum, and gather no rounding error: 480 steps of 1/240 give 2.
  const long long steps = scene_.physics_steps();
  return Value(Record{{"physics_steps", Value(std::int64_t(steps))},
                      {"seconds", Value(double(steps) * scene_.timestep())},
                      {"dropped_seconds", Value(scene_.clock().dropped())},
                      {"time_scale", Value(scene_.clock().scale())}});
}

// Frames every listed object, all of its links, keeping the view's direction. With no object (or
// none with finite bounds) there is nothing to frame, and the view stays as it is.
void SceneService::fit_view() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first finite bounds replace both corners. If no object
  // supplies any, lower stays above upper, which the test at the end detects.
  Eigen::Vector3d lower = Eigen::Vector3d::Constant(inf), upper = Eigen::Vector3d::Constant(-inf);
  engine::Engine& engine = scene_.engine();
  for (const auto& [name, object] : scene_.registry().by_name()) {
    // Link -1 is the base and the joints' links count from 0: a body with two joints is visited as
    // -1, 0, 1, and one without joints still contributes its base. This differs from the framing
    // at load, which asks for link -1 alone.
    for (int link = -1; link < engine.get_num_joints(object->id()); ++link) {
      const engine::Aabb box = engine.get_aabb(object->id(), link);
      // A single infinite or NaN bound would carry over into the whole box, so that link is
      // skipped and the object's other links still count.
      if (!box.min.allFinite() || !box.max.allFinite()) continue;
      lower = lower.cwiseMin(box.min);
      upper = upper.cwiseMax(box.max);
    }
  }
  // All three axes must be in order; equality passes, so a flat or point-like box is still framed.
  if ((lower.array() <= upper.array()).all()) viewport_.fit(lower, upper);
}

// Handlers read their arguments by position, so the indexes in a handler must follow the order of
// its parameter list. Where a method returns nothing, the comma expression makes the call and then
// answers an empty Value.
const ops::OperationTable& SceneService::operations() const {
  using Self = SceneService;
  using enum ops::Param::Type;
  // Built on the first call and shared by all services; the handlers capture nothing and act on
  // the Self they are given, which also lets them reach its private members.
  static const ops::OperationTable table{
      operation<Self>("play", {{"run", Value(true), Bool}},
                      [](Self& s, const Arguments& a) { return s.scene_.play(a[0].as_bool()), Value(); }),
      operation<Self>("restore", {}, [](Self& s, const Arguments&) { return s.scene_.restore(), Value(); }),
      operation<Self>("set_ground_z", {{"z", {}}},
                      [](Self& s, const Arguments& a) { return s.scene_.set_ground_z(a[0]), Value(); }),
      operation<Self>("set_ground_texture", {{"texture", {}, String}},
                      [](Self& s, const Arguments& a) { return s.scene_.set_ground_texture(a[0].as_string()), Value(); }),
      operation<Self>("save", {}, [](Self& s, const Arguments&) { return s.save(), Value(); }),
      operation<Self>("get_profile", {}, [](Self& s, const Arguments&) { return s.file_.get_profile(); }),
      operation<Self>("get_active_obj_properties", {},
                      [](Self& s, const Arguments&) { return s.file_.get_active_obj_properties(); }),
      operation<Self>("set_user_data", {{"val", {}}},
                      [](Self& s, const Arguments& a) { return s.scene_.set_user_data(a[0]), Value(); }),
      operation<Self>("rtt", {{"debug", Value(true), Bool}},
                      [](Self& s, const Arguments& a) { return s.viewport_.rtt(a[0].as_bool()); }),
      operation<Self>("rotate", {{"x", {}, Number}, {"y", {}, Number}},
                      [](Self& s, const Arguments& a) { return s.viewport_.rotate(a.number(0), a.number(1)), Value(); }),
      operation<Self>("rotate_front", {}, [](Self& s, const Arguments&) { return s.viewport_.set_view(0, -1), Value(); }),
      operation<Self>("rotate_back", {}, [](Self& s, const Arguments&) { return s.viewport_.set_view(180, -1), Value(); }),
      operation<Self>("rotate_top", {}, [](Self& s, const Arguments&) { return s.viewport_.set_view(0, -89), Value(); }),
      operation<Self>("rotate_left", {}, [](Self& s, const Arguments&) { return s.viewport_.set_view(-89, -1), Value(); }),
      operation<Self>("rotate_right", {}, [](Self& s, const Arguments&) { return s.viewport_.set_view(89, -1), Value(); }),
      operation<Self>("pan", {{"x", {}, Number}, {"y", {}, Number}},
                      [](Self& s, const Arguments& a) { return s.viewport_.pan(a.number(0), a.number(1)), Value(); }),
      operation<Self>("zoom", {{"f", {}, Number}},
                      [](Self& s, const Arguments& a) { return s.viewport_.zoom(a.number(0)), Value(); }),
      operation<Self>("get_view", {}, [](Self& s, const Arguments&) { return s.viewport_.view(); }),
      operation<Self>("set_view", {{"distance", {}, Number}, {"yaw", {}, Number}, {"pitch", {}, Number}, {"target", {}, Vec3}},
                      [](Self& s, const Arguments& a) {
                        // Indexes 0 to 3 are distance, yaw, pitch and target, as listed above;
                        // reordering the parameters means reordering these.
                        return s.viewport_.set_orbit(a.number(0), a.number(1), a.number(2), vec3_of(a.vec3(3))), Value();
                      }),
      operation<Self>("fit_view", {}, [](Self& s, const Arguments&) { return s.fit_view(), Value(); }),
      operation<Self>("get_sim_time", {}, [](Self& s, const Arguments&) { return s.sim_time(); }),
      operation<Self>("set_time_scale", {{"k", {}, Number, "time scale k"}},
                      [](Self& s, const Arguments& a) { return s.scene_.set_time_scale(a.number(0)), Value(); }),
      operation<Self>("step", {{"n", {}, Count, "the number of steps n"}},
                      [](Self& s, const Arguments& a) {
                        s.scene_.step(a.count(0));
                        // Read after the steps were made, so the answer counts them and the caller
                        // needs no separate get_sim_time.
                        return s.sim_time();
                      }),
      operation<Self>("set_seed", {{"n", {}, Count, "the seed n"}},
                      [](Self& s, const Arguments& a) {
                        // The cast makes the change of integer type explicit; a count from 0 up
                        // keeps its value.
                        s.scene_.random().seed(static_cast<std::uint64_t>(a.count(0)));
                        return Value();
                      }),
  };
  return table;
}

}  // namespace vantorel
