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

  // A tuple holding the frame's RGBA bytes, rows from the top; with the debug items drawn in the
  // world (rays, triads, camera outlines) or without them.
  Value rtt(bool debug_items = true);
  void rotate(double x, double y);
  // A preset view: this yaw and pitch, the same distance and target.
  void set_view(double yaw, double pitch);
  void pan(double x, double y);
  void zoom(double f);
  // Looks at the box from yaw 45 and pitch -45, as far away as the box's diagonal is long.
  void frame(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);
  // The orbit camera as a record: distance, yaw, pitch, target.
  Value view() const;
  // Sets all four values at once; pitch is clamped as rotate() clamps it. A distance that is not
  // a positive finite number, or an angle or target coordinate that is not finite, is refused.
  void set_orbit(double distance, double yaw, double pitch, const Eigen::Vector3d& target);
  // Keeps yaw and pitch and looks at the box's centre from as far as its diagonal is long.
  void fit(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);

 private:
  Scene& scene_;
};

}  // namespace vantorel
