#pragma once
// The `scene` that call lines reach: the world's operations, the scene file, the viewport, and
// the two registries to step into.
#include <string>

#include "ops/operation.h"
#include "services/scene_file.h"
#include "services/viewport.h"

namespace vantorel {

class Scene;

class SceneService : public ops::Target {
 public:
  explicit SceneService(Scene& scene) : scene_(scene), viewport_(scene), file_(scene, viewport_) {}

  Scene& scene() { return scene_; }
  Viewport& viewport() { return viewport_; }
  SceneFile& file() { return file_; }

  const ops::OperationTable& operations() const override;
  ops::Member member(std::string_view name) override;
  std::string display_name() const override { return "scene"; }
  Value sim_time() const;
  void fit_view();

 private:
  Scene& scene_;
  Viewport viewport_;
  SceneFile file_;
};

}  // namespace vantorel
