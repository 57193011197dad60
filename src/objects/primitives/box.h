#pragma once
// An open box (a tray with a floor and four walls) standing on its bottom face; writes its own
// URDF model and the OBJ mesh that the URDF names.
#include <string>

#include "objects/active_obj.h"

namespace vantorel {

class Box : public ActiveObject {
 public:
  Box(Scene& scene, Value record);

  const char* kind() const override { return "Box"; }
  Value properties() const override;
  // Writes the URDF at `base` and the mesh at `base` + ".obj" in the data directory, then loads
  // the URDF. The URDF always names the mesh "box.urdf.obj", found beside it when `base` names a
  // file "box.urdf".
  void set_base(const std::string& base) override;

 private:
  static Value with_defaults(Value record);

  Value size_;       // outer extent along x, y, z in metres, as the record holds it
  Value thickness_;  // wall and floor thickness as a fraction of the extent
};

}  // namespace vantorel
