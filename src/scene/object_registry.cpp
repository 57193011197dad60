/*
 * Keeps shared pointers to the scene's objects in two orders: a vector searched by body id and an
 * insertion-ordered map keyed by name. The name stored in an object and its key in the map are
 * changed together here. The find and at lookups hand out plain pointers or references, which do
 * not keep an object alive once it is removed.
 */
#include "scene/object_registry.h"

#include <algorithm>
#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel {

void ObjectRegistry::add(ObjectPtr object) {
  by_id_.push_back(object);
  by_name_.set(object->name_, object);
}

void ObjectRegistry::add_with_unique_name(ObjectPtr object) {
  // Made unique before add(), whose set() would otherwise replace the holder of that name in the
  // map.
  object->name_ = unique_name(object->name_);
  add(std::move(object));
}

ObjectPtr ObjectRegistry::remove(const std::string& name) {
  const ObjectPtr* found = by_name_.find(name);
  if (!found) throw std::out_of_range("no object named " + to_literal(Value(name)));
  // Copied first, because erase() destroys the map entry that `found` points into.
  ObjectPtr object = *found;
  by_name_.erase(name);
  std::erase(by_id_, object);
  return object;
}

void ObjectRegistry::rename(const std::string& name, const std::string& new_name) {
  const ObjectPtr* found = by_name_.find(name);
  if (!found) throw std::out_of_range("no object named " + to_literal(Value(name)));
  ObjectPtr object = *found;
  object->check_name(new_name);
  by_name_.erase(name);
  // The old key is already gone, so an object renamed to its own name keeps it instead of gaining
  // a counter.
  object->name_ = unique_name(new_name);
  by_name_.set(object->name_, object);
}

void ObjectRegistry::clear() {
  by_name_.clear();
  by_id_.clear();
}

std::string ObjectRegistry::unique_name(const std::string& name) const {
  std::string candidate = name;
  // The counter follows the whole name: with box and box1 held, box becomes box2 and box1 becomes
  // box11.
  for (int i = 1; by_name_.contains(candidate); ++i) candidate = name + std::to_string(i);
  return candidate;
}

SceneObject* ObjectRegistry::find_by_id(long long id) const {
  const auto it = std::find_if(by_id_.begin(), by_id_.end(), [id](const ObjectPtr& o) { return o->id() == id; });
  return it == by_id_.end() ? nullptr : it->get();
}

SceneObject* ObjectRegistry::find_by_name(std::string_view name) const {
  const ObjectPtr* found = by_name_.find(name);
  return found ? found->get() : nullptr;
}

SceneObject& ObjectRegistry::at_id(const Value& id) const {
  if (!id.is_int()) throw std::invalid_argument("body ids are integers, got " + to_literal(id));
  // A negative id counts as not found, without a search.
  SceneObject* found = id.as_int() >= 0 ? find_by_id(id.as_int()) : nullptr;
  if (!found) throw std::out_of_range("no object with body id " + to_literal(id));
  return *found;
}

SceneObject& ObjectRegistry::at_name(const Value& name) const {
  if (!name.is_string()) throw std::invalid_argument("object names are strings, got " + to_literal(name));
  SceneObject* found = find_by_name(name.as_string());
  if (!found) throw std::out_of_range("no object named " + to_literal(name));
  return *found;
}

std::vector<ObjectPtr> ObjectRegistry::snapshot_by_name() const {
  std::vector<ObjectPtr> out;
  out.reserve(by_name_.size());
  for (const auto& [name, object] : by_name_) out.push_back(object);
  return out;
}

}  // namespace vantorel
