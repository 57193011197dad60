/*
 * Moves a scene between its JSON file and memory. load stores the parsed record in the scene, then
 * builds and registers the listed objects in file order while growing a box for the viewport to
 * frame. save goes the other way: it gathers the live state, writes the file, and only then
 * replaces the records in memory. Both save and get_profile need the scene record that load sets,
 * and throw without it.
 */
#include "services/scene_file.h"

// The scene file: load, save and the records the client reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "host/atomic_file.h"
#include "services/kind_factory.h"
#include "services/viewport.h"
#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {

// The whole file, read only when it is a regular file of at most SceneFile::max_file_bytes.
std::string read_file(const std::string& path) {
  std::ifstream in;
  struct stat info {};
  // The type is checked before opening, since opening a named pipe could block the load.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) in.open(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the scene file '" + path + "': not a readable regular file");
  const auto expected = std::min(static_cast<std::size_t>(info.st_size), SceneFile::max_file_bytes);
  std::string text(expected, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Fewer bytes than stat announced may arrive, for instance when the file shrank in between; the
  // text keeps what was read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A full buffer alone does not show that the file is too large: one of exactly max_file_bytes is
  // accepted, and peeking for one more byte tells the two apart.
  if (text.size() == SceneFile::max_file_bytes && in.peek() != std::ifstream::traits_type::eof())
    throw std::runtime_error("the scene file '" + path + "' is larger than " +
                             std::to_string(SceneFile::max_file_bytes) + " bytes");
  return text;
}

// The messages begin with "it" because load puts the file and "active_objects[i]: " in front of
// them.
std::string kind_of(const Value& record) {
  if (!record.is_record()) throw std::invalid_argument("it must be a record, got " + to_literal(record));
  const Value* kind = record.as_record().find("kind");
  if (!kind) throw std::invalid_argument("it lacks 'kind': " + to_literal(record));
  if (!kind->is_string()) throw std::invalid_argument("'kind' must be a string, got " + to_literal(*kind));
  return kind->as_string();
}

}  // namespace

void SceneFile::load(const std::string& path) {
  if (path.empty()) return;
  Value parsed;
  try {
    parsed = parse_json(read_file(path));
  } catch (const JsonError& e) {
    throw std::runtime_error("scene file '" + path + "': " + e.what());
  }
  if (!parsed.is_record()) throw std::runtime_error("scene file '" + path + "' does not hold a JSON object");
  Record& record = parsed.as_record();
  // The defaults go in before set_record, so the record handed to the scene has both keys and the
  // at() calls below find them.
  if (!record.contains("ground_z")) record.set("ground_z", 0);
  if (!record.contains("user_data")) record.set("user_data", "");
  scene_.set_record(parsed, path);
  try {
    scene_.set_ground_z(record.at("ground_z"));
  } catch (const std::exception& e) {
    throw std::runtime_error("scene file '" + path + "': " + e.what());
  }
  scene_.set_user_data(record.at("user_data"));

  const double z = scene_.ground_z().as_number();
  // The framed box starts as a line above the origin, from the ground up to 1.5, so an empty scene
  // still has something to frame. Objects can only widen it: one reaching from z 0.5 to 2 over
  // ground 0 leaves the lower z at 0 and raises the upper z to 2.
  Eigen::Vector3d lower(0, 0, z), upper(0, 0, 1.5);
  const Value* objects = record.find("active_objects");
  if (!objects) throw std::runtime_error("scene file '" + path + "' lacks 'active_objects'");
  if (!objects->is_list())
    throw std::runtime_error("scene file '" + path + "': active_objects must be a list, got " + to_literal(*objects));
  for (std::size_t i = 0; i < objects->as_list().size(); ++i) {
    if (scene_.stop_signal() && *scene_.stop_signal()) return;  // the service ends before it serves
    const Value& object_record = objects->as_list()[i];
    // Logged before the build, so the record is already in the log if building it throws.
    scene_.log().line("add object: " + to_literal(object_record));
    ObjectPtr object;
    try {
      object = make_object(scene_, kind_of(object_record), object_record);
    } catch (const std::exception& e) {
      throw std::runtime_error("scene file '" + path + "': active_objects[" + std::to_string(i) + "]: " + e.what());
    }
    scene_.registry().add(object);
    const engine::Aabb box = scene_.engine().get_aabb(object->id(), -1);
    // Bounds that are not finite would spoil the box for the whole scene; the object stays
    // registered and is just left out of the framing.
    if (!box.min.allFinite() || !box.max.allFinite()) continue;
    lower = lower.cwiseMin(box.min);
    upper = upper.cwiseMax(box.max);
  }
  viewport_.frame(lower, upper);
}

// Answers the stored record, which save brings up to date; get_active_obj_properties asks the live
// objects instead.
Value SceneFile::get_profile() const {
  if (scene_.record().is_none()) throw std::runtime_error("the scene has no scene file: nothing was loaded");
  return scene_.record();
}

Value SceneFile::get_active_obj_properties() const {
  Record out;
  for (const auto& [name, object] : scene_.registry().by_name()) out.set(name, object->properties());
  return Value(std::move(out));
}

void SceneFile::save() {
  if (scene_.record().is_none()) throw std::runtime_error("the scene has no scene file to save: nothing was loaded");
  List objects;
  // properties() is taken once per object, so what is written to the file and what the object
  // later keeps as its profile are the same values.
  for (const auto& [name, object] : scene_.registry().by_name()) objects.push_back(object->properties());
  Record saved = scene_.record().as_record();  // the keys copied, their values shared
  saved.set("ground_z", scene_.ground_z());
  saved.set("user_data", scene_.user_data());
  // `objects` is copied, not moved, because the last loop still needs its entries.
  saved.set("active_objects", Value(objects));
  const std::string& path = scene_.scene_path();
  std::string text;
  try {
    // The limit is the one load applies, so a scene too large to be read back is refused while the
    // old file still stands.
    text = to_json(Value(saved), JsonStyle::File, max_file_bytes);
  } catch (const JsonTooLarge&) {
    throw SaveFailed("the scene would take more than " + std::to_string(max_file_bytes) +
                     " bytes, the most that a load reads; '" + path + "' was not written");
  } catch (const JsonError& e) {
    throw SaveFailed("the scene cannot be written as JSON: " + std::string(e.what()));
  }
  try {
    host::replace_file(path, text);
  } catch (const std::exception& e) {
    throw SaveFailed(e.what());
  }
  // Memory follows the file: up to here a throw leaves the scene record and the objects' profiles
  // untouched.
  scene_.rewrite_record(std::move(saved));
  std::size_t k = 0;
  // Pairs by position: this loop walks the registry in the same order as the one that filled
  // `objects`, so nothing in between may add, remove or rename an object.
  for (const auto& [name, object] : scene_.registry().by_name()) object->saved_as(objects[k++]);
}

}  // namespace vantorel
