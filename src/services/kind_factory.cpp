/*
 * Builds scene objects from a kind name through one table of constructor functions. make_object
 * looks the name up, constructs the object and then initialises it; the two queries read the same
 * table, so a new entry there serves all three.
 */
#include "services/kind_factory.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "objects/active_obj.h"
#include "objects/cameras/camera3d.h"
#include "objects/cameras/camera3d_real.h"
#include "objects/primitives/box.h"
#include "objects/primitives/cube.h"
#include "objects/primitives/cylinder.h"
#include "objects/robot/robot.h"
#include "objects/sources/placer.h"
#include "objects/sources/stacker.h"

namespace vantorel {
namespace {

using Constructor = std::function<std::shared_ptr<ActiveObject>(Scene&, Value)>;

// Wraps a class in the common signature; `Kind` needs a constructor taking (Scene&, Value) and
// must derive from ActiveObject.
template <typename Kind>
Constructor constructor() {
  return [](Scene& scene, Value record) { return std::make_shared<Kind>(scene, std::move(record)); };
}

// Kinds added as they are built: ActiveObject, Box, Camera3D, Camera3DReal, Cube, Cylinder,
// Placer, Robot, Stacker.
const std::map<std::string, Constructor, std::less<>>& kinds() {
  static const std::map<std::string, Constructor, std::less<>> table{
      {"ActiveObject", constructor<ActiveObject>()},
      {"Box", constructor<Box>()},
      {"Camera3D", constructor<Camera3D>()},
      {"Camera3DReal", constructor<Camera3DReal>()},
      {"Cube", constructor<Cube>()},
      {"Cylinder", constructor<Cylinder>()},
      {"Placer", constructor<Placer>()},
      {"Robot", constructor<Robot>()},
      {"Stacker", constructor<Stacker>()},
  };
  return table;
}

}  // namespace

bool is_known_kind(const std::string& kind) { return kinds().contains(kind); }

// The names come out sorted, as the map keeps its keys in order.
std::vector<std::string> known_kinds() {
  std::vector<std::string> names;
  for (const auto& [name, constructor] : kinds()) names.push_back(name);
  return names;
}

std::shared_ptr<ActiveObject> make_object(Scene& scene, const std::string& kind, const Value& record) {
  const auto it = kinds().find(kind);
  if (it == kinds().end()) throw std::invalid_argument("unknown kind '" + kind + "'");
  // The deep copy lets the object change its record without touching the caller's, which during a
  // load belongs to the scene file's record.
  std::shared_ptr<ActiveObject> object = it->second(scene, record.deep_copy());
  // Runs on the finished object, already held by its shared_ptr; if it throws, the object is
  // released and the caller gets none.
  object->init();
  return object;
}

}  // namespace vantorel
