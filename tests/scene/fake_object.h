#pragma once
// A scene object without a body that counts what the scene asks of it.
#include <memory>
#include <string>

#include "scene/scene_object.h"

namespace vantorel::testing {

struct FakeObject : SceneObject {
  FakeObject(std::string object_name, int body_id) {
    set_name(std::move(object_name));
    set_id(body_id);
  }
  const char* kind() const override { return "Fake"; }
  Value properties() const override { return Value(Record{{"name", name()}}); }
  void update(double) override { ++updates; }
  void restore() override { ++restores; }
  bool wants_time() const override { return work; }
  bool idle() const override { return !work; }
  const ops::OperationTable& operations() const override {
    static const ops::OperationTable table;
    return table;
  }
  // Stands for a kind that rebuilds its body under a new id.
  void rebuild_body(int body_id) { set_id(body_id); }
  std::string display_name() const override { return "fake '" + name() + "'"; }

  int updates = 0;
  int restores = 0;
  bool work = false;
};

inline std::shared_ptr<FakeObject> fake(std::string name, int id) { return std::make_shared<FakeObject>(name, id); }

}  // namespace vantorel::testing
