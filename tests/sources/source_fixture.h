#pragma once
// A scene on the small fixture data directory, with helpers to build sources and step physics.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "objects/active_obj.h"
#include "ops/binding.h"
#include "scene/scene.h"
#include "services/kind_factory.h"
#include "value/json.h"

namespace vantorel::testing {

inline const std::string lego = std::string(VANTOREL_DATA) + "/workpieces/lego/lego.urdf";

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() { scene.random().seed(7); }

  // A registered object of `kind` at `pos` (the fixture's 0.2 m block as its model), with the
  // kind's own keys given as JSON.
  template <typename Kind>
  Kind& add(const std::string& kind, const std::string& own_keys = "{}", const std::string& pos = "[2, 2, 0.1]") {
    Value record = parse_json(R"({"kind": ")" + kind + R"(", "name": "source", "base": "models/block.urdf", "pos": )" +
                              pos + R"(, "rot": [0, 0, 0]})");
    for (const auto& [key, value] : parse_json(own_keys).as_record()) record.as_record().set(key, value);
    auto object = make_object(scene, kind, record);
    scene.registry().add(object);
    return dynamic_cast<Kind&>(*object);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) scene.update_for_tick(scene.timestep());
  }
  // Steps until `done` holds; answers the number of steps taken, or -1 after `limit`.
  template <typename Done>
  int steps_until(Done done, int limit) {
    for (int n = 1; n <= limit; ++n) {
      steps(1);
      if (done()) return n;
    }
    return -1;
  }
  static void signal(ActiveObject& object, const std::string& name) {
    // As a workflow runner calls it: a value handed on and the runner's keyword entries.
    ops::call(object, name, {Value(3)},
              {{"next_node", Value("node 'n1' has no 'next'")}, {"plugins", Value::record()}});
  }

  Scene scene{64, 48, std::string(VANTOREL_FIXTURES) + "/scene_data"};
};

inline const Value none_result = Value::tuple({Value()});
inline const Value failed_result = Value::tuple({Value("failed")});

}  // namespace vantorel::testing
