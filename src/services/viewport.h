#pragma once
// The client's viewport: frames of the visualizer camera and the moves of that orbit camera.
// It keeps no copy of the camera: each move reads it from the engine and sets it again.
#include <Eigen/Core>

#include "value/value.h"

namespace vantorel {

class Scene;

class Viewport {
 public:
  explicit Viewport(Scene& scene) : scene_(scene) {}

  // A tuple holding the frame's RGBA bytes, rows from the top.
  Value rtt();
  void rotate(double x, double y);
  // A preset view: this yaw and pitch, the same distance and target.
  void set_view(double yaw, double pitch);
  void pan(double x, double y);
  void zoom(double f);
  // Looks at the box from yaw 45 and pitch -45, as far away as the box's diagonal is long.
  void frame(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);

 private:
  Scene& scene_;
};

}  // namespace vantorel
