#pragma once
// The `scene` that call lines reach: the world's operations, the scene file, the viewport, and
// the two registries to step into.
#include <iostream>
#include <string>

#include "ops/operation.h"
#include "services/scene_file.h"
#include "services/viewport.h"

namespace vantorel {

class Scene;

class SceneService : public ops::Target {
 public:
  // Traces of failed saves go to `traces`.
  explicit SceneService(Scene& scene, std::ostream& traces = std::cerr)
      : scene_(scene), viewport_(scene), file_(scene, viewport_), traces_(traces) {}

  Scene& scene() { return scene_; }
  Viewport& viewport() { return viewport_; }
  SceneFile& file() { return file_; }

  const ops::OperationTable& operations() const override;
  ops::Member member(std::string_view name) override;
  std::string display_name() const override { return "scene"; }
  Value sim_time() const;
  void fit_view();
  // Writes the scene file. A failed write is traced and the service goes on with every edit kept,
  // so that the client can free space or fix the file's folder and save again.
  void save();

 private:
  Scene& scene_;
  Viewport viewport_;
  SceneFile file_;
  std::ostream& traces_;
};

}  // namespace vantorel
