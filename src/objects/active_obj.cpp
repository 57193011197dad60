/*
 * Keeps an object's record fields and its engine body in step: set_pos and set_rot store the new
 * value and move the body, and set_base replaces the body. Construction has two phases: the
 * constructor only copies fields out of the record, then init() loads the model through the
 * virtual set_base and lets the kind read its remaining keys. Actions wait in a queue that
 * update() works off, and restore() empties it. base_operations() offers the methods by name, and
 * derived kinds extend that table with their own.
 */
#include "objects/active_obj.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/model_file_read.h"
#include "geometry/rotations.h"
#include "scene/scene.h"
#include "geometry/value_convert.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

// Returns a reference into the record, not a copy, so the record must outlive its use.
const Value& required_key(const Value& record, const std::string& key) {
  const Value* v = record.as_record().find(key);
  if (!v) throw std::invalid_argument("the object record lacks the key '" + key + "'");
  return *v;
}

ActiveObject& active_object(SceneObject& object) {
  auto* active = dynamic_cast<ActiveObject*>(&object);
  if (!active) throw std::invalid_argument(object.display_name() + " is not an active object");
  return *active;
}

namespace {

std::string string_key(const Value& record, const std::string& key) {
  const Value& v = required_key(record, key);
  if (!v.is_string()) throw std::invalid_argument("record key '" + key + "' must be a string");
  return v.as_string();
}

}  // namespace

ActiveObject::ActiveObject(Scene& owner, Value record) : scene(owner) {
  // `record` is moved from here on, so everything below reads through profile().
  profile_record() = std::move(record);
  Record& r = profile_record().as_record();
  // The default goes into the record itself, so that r.at("scale") below finds it.
  if (!r.contains("scale")) r.set("scale", Value::list({1, 1, 1}));
  set_name(string_key(profile(), "name"));
  base_ = string_key(profile(), "base");
  pos_ = required_key(profile(), "pos");
  rot_ = required_key(profile(), "rot");
  scale_ = r.at("scale");
  // Only scale and user_data may be absent; a missing name, base, pos or rot throws out of the
  // constructor.
  user_data_ = r.get("user_data", Value(""));
}

ActiveObject::~ActiveObject() {
  actions.clear();
  // The id is -1 when no model was loaded, and the body may already have been removed, so both are
  // tested first.
  if (id() >= 0 && scene.engine().has_body(id())) scene.engine().remove_body(id());
}

void ActiveObject::init() {
  // Reaches a derived kind's set_base, which a call from the constructor could not. It runs first
  // so that finish_construction() can rely on the loaded model.
  set_base(base_);
  finish_construction();
}

Value ActiveObject::properties() const {
  return Value(Record{{"kind", kind()}, {"name", name()}, {"base", base_}, {"pos", pos_},
                      {"rot", rot_}, {"scale", scale_}, {"user_data", user_data_}});
}

namespace {

// True when `file` lies strictly below `dir`. std::mismatch compares whole path components, so
// /data2/x does not count as inside /data, as it would in a plain prefix test. `dir` itself gives
// false, since no component is left over.
bool lies_in(const std::filesystem::path& dir, const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::path d = std::filesystem::weakly_canonical(dir, ignored);
  const std::filesystem::path f = std::filesystem::weakly_canonical(file, ignored);
  // "/data/" iterates as "/", "data" and an empty component; the empty one would match nothing in
  // `f`, so it is cut off.
  if (d.filename().empty()) d = d.parent_path();
  const auto [in_dir, in_file] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return in_dir == d.end() && in_file != f.end();
}

}  // namespace

void load_model_files(const Scene& scene, const std::vector<std::string>& paths, const std::function<void()>& load) {
  try {
    load();
  } catch (const engine::ModelFileError&) {
    throw;
  } catch (const std::exception&) {
    for (const std::string& path : paths) {
      // One outside path is enough to replace the message, because the exception does not tell
      // which of the files it quotes.
      if (!lies_in(scene.data_dir, path))
        throw std::runtime_error("model file '" + path +
                                 "' cannot be loaded; it lies outside the data directory, so the reason (which could "
                                 "quote the file) is not shown");
    }
    throw;
  }
}

void ActiveObject::update(double) { actions.run_first(); }

void ActiveObject::restore() { actions.clear(); }

void ActiveObject::set_base(const std::string& new_base) {
  base_ = new_base;
  engine::Engine& engine = scene.engine();
  if (id() >= 0 && engine.has_body(id())) engine.remove_body(id());
  // Forgets the old id before anything below can throw. If the load fails, the object keeps the
  // new base_ but has no body, and later id checks see -1 rather than a stale number.
  set_id(-1);
  const Eigen::Vector3d p_WB = vec3_of(pos_, "pos");
  const auto R_WB = geometry::quat_from_euler(vec3_of(rot_, "rot"));
  const std::string path = scene.data_path(base_);
  load_model_files(scene, {path}, [&] { set_id(engine.load_urdf(path, p_WB, R_WB, true)); });
  // The same call as in place_body(), so a fresh body stands where set_pos() with the same value
  // would put it.
  engine.reset_base_position_and_orientation(id(), p_WB, R_WB);
}

// Always applies both stored fields: set_pos() therefore also turns the body back to rot_ if
// physics has rotated it since.
void ActiveObject::place_body() const {
  scene.engine().reset_base_position_and_orientation(id(), vec3_of(pos_, "pos"),
                                                      geometry::quat_from_euler(vec3_of(rot_, "rot")));
}

void ActiveObject::set_pos(const Value& new_pos) {
  vec3_of(new_pos, "pos");  // checked before the record changes
  pos_ = new_pos;
  place_body();
}

void ActiveObject::set_rot(const Value& new_rot) {
  vec3_of(new_rot, "rot");
  rot_ = new_rot;
  place_body();
}

Value ActiveObject::body_pose(int body) const {
  const engine::BasePose pose = scene.engine().get_base_position_and_orientation(body);
  const Eigen::Vector3d euler = geometry::euler_from_quat(pose.orientation);
  return Value::list({pose.position.x(), pose.position.y(), pose.position.z(), euler.x(), euler.y(), euler.z()});
}

Value ActiveObject::body_poses(const std::vector<int>& bodies) const {
  Value poses = Value::list();
  // A removed body keeps its slot, so entry k belongs to bodies[k]: for {4, 7} with 7 gone the
  // result is [pose of 4, None].
  for (int body : bodies) poses.as_list().push_back(scene.engine().has_body(body) ? body_pose(body) : Value());
  return poses;
}

std::string ActiveObject::display_name() const { return std::string(kind()) + " '" + name() + "'"; }

const ops::OperationTable& ActiveObject::operations() const { return base_operations(); }

const ops::OperationTable& ActiveObject::base_operations() {
  using Self = ActiveObject;
  // Built once, on the first call, and shared by all objects; each lambda gets its object as `s`.
  // Setters end in ", Value()" to return an empty value.
  static const ops::OperationTable table{
      operation<Self>("properties", {}, [](Self& s, const Arguments&) { return s.properties(); }),
      operation<Self>("idle", {}, [](Self& s, const Arguments&) { return Value(s.idle()); }),
      operation<Self>("restore", {}, [](Self& s, const Arguments&) { return s.restore(), Value(); }),
      operation<Self>("set_base", {{"base", {}, ops::Param::String}},
                      [](Self& s, const Arguments& a) { return s.set_base(a[0].as_string()), Value(); }),
      operation<Self>("set_pos", {{"pos", {}}}, [](Self& s, const Arguments& a) { return s.set_pos(a[0]), Value(); }),
      operation<Self>("get_pos", {}, [](Self& s, const Arguments&) { return s.get_pos(); }),
      operation<Self>("set_rot", {{"rot", {}}}, [](Self& s, const Arguments& a) { return s.set_rot(a[0]), Value(); }),
      operation<Self>("get_rot", {}, [](Self& s, const Arguments&) { return s.get_rot(); }),
      operation<Self>("get_body_pose", {}, [](Self& s, const Arguments&) { return s.body_pose(); }),
      operation<Self>("set_scale", {{"scale", {}}}, [](Self&, const Arguments&) { return Value(); }),
      operation<Self>("get_scale", {}, [](Self&, const Arguments&) { return Value::list({1, 1, 1}); }),
      operation<Self>("set_transparence", {{"value", {}}}, [](Self&, const Arguments&) { return Value(); }),
      operation<Self>("get_transparence", {}, [](Self&, const Arguments&) { return Value(); }),
      operation<Self>("set_user_data", {{"value", {}}},
                      [](Self& s, const Arguments& a) { return s.set_user_data(a[0]), Value(); }),
  };
  return table;
}

}  // namespace vantorel
