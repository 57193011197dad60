#pragma once
// An upright cylinder standing on its bottom face; writes its own URDF model.
#include <string>

#include "objects/active_obj.h"

namespace vantorel {

class Cylinder : public ActiveObject {
 public:
  Cylinder(Scene& scene, Value record);

  const char* kind() const override { return "Cylinder"; }
  Value properties() const override;
  // Writes the URDF for `radius` and `length` at `base` in the data directory, then loads it.
  void set_base(const std::string& base) override;

 private:
  static Value with_defaults(Value record);

  Value radius_;  // metres, as the record holds it
  Value length_;  // along z, metres, as the record holds it
};

}  // namespace vantorel
