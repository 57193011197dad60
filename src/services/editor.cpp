/*
 * Carries out the editor's requests on the live scene. Objects are looked up in the scene's
 * registry; new ones come from the kind factory and are registered once they are built. Bad input
 * to ray and a failed build in add end as a trace and an empty answer, while move, select, remove
 * and rename let exceptions through. The operation table exposes these methods by name and adds
 * shortcuts for the primitive kinds, which all go through add.
 */
#include "services/editor.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "services/kind_factory.h"
#include "value/literal_writer.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

namespace {

// Hits, misses and failures share this one shape, so a caller tells an empty pick by the name ""
// and the id -1.
Value pick_record(const std::string& name, int id, const Eigen::Vector3d& pos) {
  return Value(Record{{"name", name}, {"id", id}, {"pos", Value::list({pos.x(), pos.y(), pos.z()})}});
}

// The lambda takes its character as unsigned char because std::tolower is undefined for negative
// values other than EOF, which a plain char can hold.
std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

Editor::Editor(Scene& scene, std::ostream& traces) : scene_(scene), traces_(traces) {}

// Builds a ray from the camera's eye through the viewport point and asks the engine what it meets.
// Reading the arguments and building the ray happen inside the try; the ray test itself stands
// outside it, so an exception from there reaches the caller.
Value Editor::ray(const Value& x_value, const Value& y_value) {
  engine::Engine& engine = scene_.engine();
  Eigen::Vector3d from, to;
  try {
    const double x = number_of(x_value, "x"), y = number_of(y_value, "y");
    const engine::VisualizerCameraInfo cam = engine.get_debug_visualizer_camera();
    const double w = cam.width, h = cam.height, d = cam.distance;
    const Eigen::Vector3d forward = cam.forward.cast<double>(), horizontal = cam.horizontal.cast<double>(),
                          vertical = cam.vertical.cast<double>(), target = cam.target.cast<double>();
    // Normalised coordinates become pixels: x = 0.5 in a viewport 800 wide gives 400.
    const double mouse_x = x * w, mouse_y = y * h;
    // The eye lies `d` behind the target, against the viewing direction.
    from = target - d * forward;
    // target - from is d * forward, so the factor cancels the distance: at d = 5 it is 2000, and a
    // unit `forward` gives a ray 10000 long at any zoom.
    const Eigen::Vector3d direction = (target - from) * (10000 / d);
    // Half of `horizontal` back and half of `vertical` up lead from the view's centre to its top
    // left corner; the mouse terms then go right and down from there. With x = y = 0.5 the terms
    // cancel and the ray runs through the centre.
    to = from + direction - 0.5 * horizontal + 0.5 * vertical + mouse_x * (horizontal / w) - mouse_y * (vertical / h);
    // A camera distance of 0 makes 10000 / d infinite and the direction NaN; this stops such a ray
    // before it reaches the engine.
    if (!from.allFinite() || !to.allFinite()) throw std::domain_error("the camera gives no finite ray");
    engine.add_debug_line(from, to, {1, 0, 0}, 1, 0);
  } catch (const std::exception& e) {
    traces_ << "vantorel: editor.ray(" << to_literal(x_value) << ", " << to_literal(y_value) << ") failed\n  error: "
            << e.what() << std::endl;
    return pick_record("", -1, Eigen::Vector3d::Zero());
  }
  const engine::RayHit hit = engine.ray_test(from, to);
  const SceneObject* object = hit.body_id >= 0 ? scene_.registry().find_by_id(hit.body_id) : nullptr;
  // A body that the registry does not list is answered like a miss, but with the point where the
  // ray ended.
  if (!object) return pick_record("", -1, hit.hit_position);
  return pick_record(object->name(), hit.body_id, hit.hit_position);
}

void Editor::move(const std::string& name, const Value& pos) { active_object(scene_.registry().at_name(Value(name))).set_pos(pos); }

Value Editor::select(const std::string& name) { return scene_.registry().at_name(Value(name)).properties(); }

Value Editor::add(const Value& kind, const Value& base, const Value& pos, const Value& rot, const Value&,
                  const Value& extra_params) {
  std::shared_ptr<ActiveObject> object;
  try {
    if (!kind.is_string()) throw std::invalid_argument("the kind must be a string, not " + to_literal(kind));
    if (!extra_params.is_record())
      throw std::invalid_argument("extra_params must be a record, not " + to_literal(extra_params));
    // These entries are defaults: extra_params is laid over them, so {"name": "tray"} replaces the
    // "box" that kind "Box" would give. A "kind" in extra_params changes the record alone, since
    // the factory is called with the argument.
    Record record{{"kind", kind}, {"base", base}, {"pos", pos}, {"rot", rot},
                  {"scale", Value::list({1, 1, 1})}, {"name", lower_case(kind.as_string())}};
    for (const auto& [key, value] : extra_params.as_record()) record.set(key, value);
    object = make_object(scene_, kind.as_string(), Value(std::move(record)));
  } catch (const std::exception& e) {
    traces_ << "vantorel: editor.add(" << to_literal(kind) << ", " << to_literal(base) << ", ...) built nothing\n  error: "
            << e.what() << std::endl;
    return Value::record();
  }
  // Registration waits until the object is complete, so a failed build leaves the registry as it
  // was. The properties are read afterwards because the name may change here.
  scene_.registry().add_with_unique_name(object);
  return object->properties();
}

void Editor::remove(const std::string& name) { scene_.registry().remove(name); }

// A new name that another object holds is made unique as add does, so no object is dropped
// from the registry.
void Editor::rename(const std::string& name, const std::string& new_name) { scene_.registry().rename(name, new_name); }

const ops::OperationTable& Editor::operations() const {
  using Self = Editor;
  // Makes an "add_" operation for one kind. The handler captures its values by copy because it
  // lives on in the static table after this call has returned.
  const auto primitive = [](const char* kind, const char* base, std::vector<ops::Param> params) {
    return operation<Self>(std::string("add_") + lower_case(kind), params,
                           [kind, base, params](Self& s, const Arguments& a) {
                             Record extra;
                             // Parameters 0 and 1 must be pos and rot; those from 2 on go into the
                             // record under their own names. For add_cylinder a[2] becomes
                             // "radius" and a[3] "length".
                             for (std::size_t i = 2; i < params.size(); ++i) extra.set(params[i].name, a[i]);
                             return s.add(kind, Value(base), a[0], a[1], Value::list({1, 1, 1}), Value(std::move(extra)));
                           });
  };
  // Built on the first call and shared by all editors, so handlers work on the Self they are given
  // and capture no instance.
  static const ops::OperationTable table{
      operation<Self>("ray", {{"x", {}}, {"y", {}}},
                      [](Self& s, const Arguments& a) { return s.ray(a[0], a[1]); }),
      operation<Self>("move", {{"name", {}, ops::Param::String}, {"pos", {}}},
                      [](Self& s, const Arguments& a) { return s.move(a[0].as_string(), a[1]), Value(); }),
      operation<Self>("select", {{"name", {}, ops::Param::String}},
                      [](Self& s, const Arguments& a) { return s.select(a[0].as_string()); }),
      operation<Self>("add",
                      {{"kind", {}}, {"base", {}}, {"pos", {}}, {"rot", {}}, {"scale", {}}, {"extra_params", Value::record()}},
                      [](Self& s, const Arguments& a) { return s.add(a[0], a[1], a[2], a[3], a[4], a[5]); }),
      primitive("Cube", "objects/cube/cube.urdf", {{"pos", {}}, {"rot", {}}, {"size", {}}}),
      primitive("Cylinder", "objects/cylinder/cylinder.urdf", {{"pos", {}}, {"rot", {}}, {"radius", {}}, {"length", {}}}),
      primitive("Box", "objects/box/box.urdf", {{"pos", {}}, {"rot", {}}, {"size", {}}, {"thickness", {}}}),
      operation<Self>("remove", {{"name", {}, ops::Param::String}},
                      [](Self& s, const Arguments& a) { return s.remove(a[0].as_string()), Value(); }),
      operation<Self>("rename", {{"name", {}, ops::Param::String}, {"new_name", {}, ops::Param::String}},
                      [](Self& s, const Arguments& a) { return s.rename(a[0].as_string(), a[1].as_string()), Value(); }),
  };
  return table;
}

}  // namespace vantorel
