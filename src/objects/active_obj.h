#pragma once
// The base of every scene object: its record, model body, pose, Action queue and signal result.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ops/operation.h"
#include "scene/action.h"
#include "scene/scene_object.h"
#include "value/value.h"

namespace vantorel {

class Scene;

class ActiveObject : public SceneObject {
 public:
  // Takes the record (already holding the kind's defaults) and copies the fields out of it.
  // The model is loaded by init(), so that a kind's set_base runs after its own fields are set.
  ActiveObject(Scene& scene, Value profile);
  ~ActiveObject() override;
  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;

  // Second construction phase: set_base(base), then the kind's remaining record keys.
  void init();

  const char* kind() const override { return "ActiveObject"; }
  Value properties() const override;
  void update(double dt) override;
  // Idle exactly when no Action is queued; update() runs them.
  bool idle() const override { return actions.empty(); }
  void restore() override;
  virtual void set_base(const std::string& base);
  void set_pos(const Value& pos);
  const Value& get_pos() const { return pos_; }
  void set_rot(const Value& rot);
  const Value& get_rot() const { return rot_; }
  void set_user_data(Value value) { user_data_ = std::move(value); }
  // The model path the object was last built from, as its record names it.
  const std::string& base() const { return base_; }
  // Where an engine body is now, as a Pose6 [x, y, z, rx, ry, rz]; the object's own body by
  // default. Unlike `pos` and `rot`, which hold what was set, this follows the physics.
  Value body_pose(int body) const;
  Value body_pose() const { return body_pose(id()); }
  // The poses of bodies this object spawned, in the given order; None for one already gone.
  Value body_poses(const std::vector<int>& bodies) const;

  const ops::OperationTable& operations() const override;
  std::string display_name() const override;

  // The steps still to run, one per physics step; only the object queues them.
  const ActionQueue& action_queue() const { return actions; }

 protected:
  Scene& scene;  // the owner
  ActionQueue actions;
  // For a kind that loads its model its own way: the model path set_base was given.
  void store_base(std::string new_base) { base_ = std::move(new_base); }
  // Record keys read after the model is loaded.
  virtual void finish_construction() {}
  // The operations of this kind: the base ones extended by a kind's own.
  static const ops::OperationTable& base_operations();
  void place_body() const;

 private:
  std::string base_;
  Value pos_;
  Value rot_;
  Value scale_;
  Value user_data_;
};

// Runs `load`, which reads the model files at `paths`. When one of them lies outside the scene's
// data directory, an error that could quote its contents is replaced by one that names the file
// only; errors about the file itself (missing, not a regular file, too large) pass unchanged.
void load_model_files(const Scene& scene, const std::vector<std::string>& paths, const std::function<void()>& load);

// The active object behind a registry entry; throws naming it when it is not one.
ActiveObject& active_object(SceneObject& object);

// The string under `key` of a record; throws naming the key when it is missing.
const Value& required_key(const Value& record, const std::string& key);

}  // namespace vantorel
