#pragma once
// The client's viewport: frames of the visualizer camera and the moves of that orbit camera.
// It keeps no copy of the camera: each move reads it from the engine and sets it again.
#include <Eigen/Core>

#include "value/value.h"

namespace vantorel {

class Scene;

// The orbit camera's four values, always within the bounds below: every view the viewport sets
// is made by checked() (what set_view takes, refusing what lies outside) or bounded() (what a
// move computes, brought inside), so the camera never holds a value that set_view would refuse,
// that the engine's single-precision camera cannot hold or that a JSON reply cannot carry.
struct OrbitView {
  static constexpr double min_distance = 1e-3, max_distance = 1e5;  // metres
  static constexpr double min_pitch = -89, max_pitch = -1;          // degrees
  static constexpr double max_yaw = 1e6;                            // degrees either way
  static constexpr double max_coordinate = 1e6;                     // metres from the origin on each axis

  double distance, yaw, pitch;
  Eigen::Vector3d target;

  // Refuses, naming the value, a distance, yaw or target coordinate that is not finite or lies
  // outside its bounds; the pitch is clamped to [min_pitch, max_pitch].
  static OrbitView checked(double distance, double yaw, double pitch, const Eigen::Vector3d& target);
  // Clamps distance, pitch and target into their bounds (an infinite distance or coordinate to
  // the bound on its side) and turns a yaw beyond max_yaw back by whole turns. Throws
  // std::domain_error for a value that is not a number, or a yaw that is not finite.
  static OrbitView bounded(double distance, double yaw, double pitch, const Eigen::Vector3d& target);
};

class Viewport {
 public:
  explicit Viewport(Scene& scene) : scene_(scene) {}

  // A tuple holding the frame's RGBA bytes, rows from the top; with the debug items drawn in the
  // world (rays, triads, camera outlines) or without them.
  Value rtt(bool debug_items = true);
  // Turns yaw by -x and pitch by -y/2 (clamped); x and y must be finite.
  void rotate(double x, double y);
  // A preset view: this yaw and pitch, the same distance and target.
  void set_view(double yaw, double pitch);
  // Moves the target in the horizontal plane by x and y pixels of the window; x and y must be
  // finite, and a pan is cut at the bounds of the target.
  void pan(double x, double y);
  // Scales the distance by f, a finite number >= 0; the distance is clamped to its bounds.
  void zoom(double f);
  // Looks at the box from yaw 45 and pitch -45, as far away as the box's diagonal is long.
  void frame(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);
  // The orbit camera as a record: distance, yaw, pitch, target.
  Value view() const;
  // Sets all four values at once, as OrbitView::checked takes them.
  void set_orbit(double distance, double yaw, double pitch, const Eigen::Vector3d& target);
  // Keeps yaw and pitch and looks at the box's centre from as far as its diagonal is long.
  void fit(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);

 private:
  Scene& scene_;
};

}  // namespace vantorel
