#pragma once
// The base of every scene object: its record, model body, pose, Action queue and signal result.
#include <memory>
#include <string>

#include "channel/operation.h"
#include "vantorel/action.h"
#include "value/value.h"

namespace vantorel {

class Scene;

class ActiveObject : public channel::Target {
 public:
  // Takes the record (already holding the kind's defaults) and copies the fields out of it.
  // The model is loaded by init(), so that a kind's set_base runs after its own fields are set.
  ActiveObject(Scene& scene, Value profile);
  ~ActiveObject() override;
  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;

  // Second construction phase: set_base(base), then the kind's remaining record keys.
  void init();

  virtual const char* kind() const { return "ActiveObject"; }
  virtual Value properties() const;
  virtual void update(double dt);
  bool idle() const { return actions.empty(); }
  virtual void restore();
  virtual void set_base(const std::string& base);
  void set_pos(const Value& pos);
  const Value& get_pos() const { return pos; }
  void set_rot(const Value& rot);
  const Value& get_rot() const { return rot; }
  void set_user_data(Value value) { user_data = std::move(value); }

  const channel::OperationTable& channel_operations() const override;
  std::string channel_name() const override;

  ActionQueue actions;
  Value result = Value::tuple({Value()});
  Scene& scene;
  Value profile;
  std::string name;
  std::string base;
  Value pos;
  Value rot;
  Value scale;
  Value user_data;
  int id = -1;

 protected:
  // Record keys read after the model is loaded.
  virtual void finish_construction() {}
  // The operations of this kind: the base ones extended by a kind's own.
  static const channel::OperationTable& base_operations();
  void place_body() const;
};

// The string under `key` of a record; throws naming the key when it is missing.
const Value& required_key(const Value& record, const std::string& key);

}  // namespace vantorel
