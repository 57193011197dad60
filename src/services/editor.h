#pragma once
// The scene editor: picking by ray through the viewport, adding, selecting, moving, removing and
// renaming objects. It keeps no state: everything lives in the scene's registries.
#include <ostream>
#include <string>

#include "ops/operation.h"
#include "value/value.h"

namespace vantorel {

class Scene;

class Editor : public ops::Target {
 public:
  Editor(Scene& scene, std::ostream& traces);

  // x and y in normalised viewport coordinates: 0 at the left and top edges, 1 at the others.
  Value ray(const Value& x, const Value& y);
  void move(const std::string& name, const Value& pos);
  Value select(const std::string& name);
  // The new object's properties(), or an empty record (and a trace naming the reason) when it
  // cannot be built.
  Value add(const Value& kind, const Value& base, const Value& pos, const Value& rot, const Value& scale,
            const Value& extra_params);
  void remove(const std::string& name);
  void rename(const std::string& name, const std::string& new_name);

  const ops::OperationTable& operations() const override;
  std::string display_name() const override { return "editor"; }

 private:
  Scene& scene_;
  std::ostream& traces_;
};

}  // namespace vantorel
