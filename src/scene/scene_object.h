#pragma once
// What the scene's bookkeeping knows of a scene object: its name and body id for the registry,
// the tick's update (ops/signal_target.h) and restore, and the records it lists and saves.
#include <string>
#include <utility>

#include "ops/signal_target.h"
#include "value/value.h"

namespace vantorel {

class SceneObject : public ops::SignalTarget {
 public:
  virtual Value properties() const = 0;
  virtual void restore() = 0;
  // Throws when `new_name` cannot name this object: kinds that make a file path from their name
  // refuse names that would lead out of its folder.
  virtual void check_name(const std::string& new_name) const { (void)new_name; }

  const std::string& name() const { return name_; }
  // The engine body id; -1 while the object has no body.
  int id() const { return id_; }
  // The construction record; a scene save replaces it by what it wrote for the object.
  const Value& profile() const { return profile_; }
  // Called by the scene file once `record` has been written as this object's entry.
  void saved_as(Value record) { profile_ = std::move(record); }

 protected:
  void set_name(std::string name) { name_ = std::move(name); }
  void set_id(int id) { id_ = id; }
  Value& profile_record() { return profile_; }

 private:
  friend class ObjectRegistry;  // gives unique names on adds and renames

  std::string name_;
  int id_ = -1;
  Value profile_;
};

}  // namespace vantorel
