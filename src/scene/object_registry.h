#pragma once
// The scene's objects, reached by engine body id (in the order of the tick) and by name (in the
// order of listing, saving and restoring). The only writer of both.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_object.h"
#include "value/ordered_map.h"
#include "value/value.h"

namespace vantorel {

using ObjectPtr = std::shared_ptr<SceneObject>;

class ObjectRegistry {
 public:
  // As a scene file is loaded: appended by body id; by name it takes the place of an object that
  // held the name, which then stays registered by body id only.
  void add(ObjectPtr object);
  // As the editor adds: under the object's name made unique (see unique_name), which the object takes.
  void add_with_unique_name(ObjectPtr object);
  // Takes the named object out of both orders; throws std::out_of_range when none has the name.
  ObjectPtr remove(const std::string& name);
  // The object moves to the end of the name order under `new_name` made unique.
  void rename(const std::string& name, const std::string& new_name);
  void clear();

  // `name`, or `name` followed by the first counter 1, 2, ... that no registered object holds.
  std::string unique_name(const std::string& name) const;

  // Body ids are read from the objects, so a body rebuilt under a new id is found by that id.
  SceneObject* find_by_id(long long id) const;
  SceneObject* find_by_name(std::string_view name) const;
  // As the channel looks them up: the key must be an integer or a string; throws naming it.
  SceneObject& at_id(const Value& id) const;
  SceneObject& at_name(const Value& name) const;

  const std::vector<ObjectPtr>& by_id() const { return by_id_; }
  const OrderedMap<ObjectPtr>& by_name() const { return by_name_; }
  // Copies for loops during which objects may be added or removed.
  std::vector<ObjectPtr> snapshot_by_id() const { return by_id_; }
  std::vector<ObjectPtr> snapshot_by_name() const;

 private:
  std::vector<ObjectPtr> by_id_;
  OrderedMap<ObjectPtr> by_name_;
};

}  // namespace vantorel
