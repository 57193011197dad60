#pragma once
// A solid box standing on its bottom face; writes its own URDF model.
#include <string>

#include "objects/active_obj.h"

namespace vantorel {

class Cube : public ActiveObject {
 public:
  Cube(Scene& scene, Value record);

  const char* kind() const override { return "Cube"; }
  Value properties() const override;
  // Writes the URDF for `size` at `base` in the data directory, then loads it.
  void set_base(const std::string& base) override;

 private:
  static Value with_defaults(Value record);

  Value size_;  // edge lengths along x, y, z in metres, as the record holds them
};

}  // namespace vantorel
