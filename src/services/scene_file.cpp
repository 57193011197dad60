#include "services/scene_file.h"

// The scene file: load, save and the records the client reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/engine.h"
#include "geometry/value_convert.h"
#include "objects/active_obj.h"
#include "scene/scene.h"
#include "services/kind_factory.h"
#include "services/viewport.h"
#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the scene file '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string kind_of(const Value& record) {
  if (!record.is_record()) throw std::invalid_argument("an object record is not a record: " + to_literal(record));
  const Value* kind = record.as_record().find("kind");
  if (!kind) throw std::invalid_argument("an object record lacks 'kind': " + to_literal(record));
  if (!kind->is_string()) throw std::invalid_argument("'kind' must be a string: " + to_literal(*kind));
  return kind->as_string();
}

void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void write_scene_file(const std::string& scene_path, const std::string& text);

}  // namespace

void SceneFile::load(const std::string& path) {
  if (path.empty()) return;
  scene_.scene_path = path;
  Value parsed;
  try {
    parsed = parse_json(read_file(path));
  } catch (const JsonError& e) {
    throw std::runtime_error("scene file '" + path + "': " + e.what());
  }
  if (!parsed.is_record()) throw std::runtime_error("scene file '" + path + "' does not hold a JSON object");
  scene_.profile = parsed;
  Record& record = scene_.profile.as_record();
  if (!record.contains("ground_z")) record.set("ground_z", 0);
  if (!record.contains("user_data")) record.set("user_data", "");
  scene_.set_ground_z(record.at("ground_z"));
  scene_.user_data = record.at("user_data");

  const double z = scene_.ground_z.as_number();
  Eigen::Vector3d lower(0, 0, z), upper(0, 0, 1.5);
  const Value* objects = record.find("active_objects");
  if (!objects) throw std::runtime_error("scene file '" + path + "' lacks 'active_objects'");
  for (const Value& object_record : objects->as_list()) {
    scene_.log().line("add object: " + to_literal(object_record));
    ObjectPtr object = make_object(scene_, kind_of(object_record), object_record);
    scene_.registry.add(object);
    const engine::Aabb box = scene_.engine().get_aabb(object->id, -1);
    lower = lower.cwiseMin(box.min);
    upper = upper.cwiseMax(box.max);
  }
  viewport_.frame(lower, upper);
}

Value SceneFile::get_profile() const {
  if (scene_.profile.is_none()) throw std::runtime_error("the scene has no scene file: nothing was loaded");
  return scene_.profile;
}

Value SceneFile::get_active_obj_properties() const {
  Record out;
  for (const auto& [name, object] : scene_.registry.by_name()) out.set(name, object->properties());
  return Value(std::move(out));
}

void SceneFile::save() {
  if (scene_.profile.is_none()) throw std::runtime_error("the scene has no scene file to save: nothing was loaded");
  Record& record = scene_.profile.as_record();
  record.set("ground_z", scene_.ground_z);
  record.set("user_data", scene_.user_data);
  List objects;
  for (const auto& [name, object] : scene_.registry.by_name()) {
    object->profile = object->properties();
    objects.push_back(object->profile);
  }
  record.set("active_objects", Value(std::move(objects)));
  write_scene_file(scene_.scene_path, to_json(scene_.profile, JsonStyle::File));
}

namespace {

// Writes a complete new file beside the old one and renames it over it, so a failure part-way
// leaves the previous content in place.
void write_scene_file(const std::string& scene_path, const std::string& text) {
  std::string temp = scene_path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw_errno("cannot write beside the scene file '" + scene_path + "'");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = err;
      throw_errno("cannot write the scene file '" + scene_path + "'");
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat old {};
  ::fchmod(fd, ::stat(scene_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw_errno("cannot write the scene file '" + scene_path + "'");
  }
  if (::rename(temp.c_str(), scene_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    throw_errno("cannot replace the scene file '" + scene_path + "'");
  }
}

}  // namespace
}  // namespace vantorel
