/*
 * Gives tests the path of the fixture scene data and a ready record for a block object at a chosen
 * position.
 */
#pragma once
#include <string>

#include "objects/active_obj.h"
#include "scene/scene.h"

namespace vantorel::testing {

inline std::string scene_data_dir() { return std::string(VANTOREL_FIXTURES) + "/scene_data"; }

inline Value block_record(const std::string& name, Value pos = Value::list({0, 0, 0.1})) {
  return Value(Record{{"kind", "ActiveObject"}, {"name", name}, {"base", "models/block.urdf"}, {"pos", pos},
                      {"rot", Value::list({0, 0, 0})}});
}

}  // namespace vantorel::testing
