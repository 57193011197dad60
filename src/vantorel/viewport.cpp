// The viewport: frames of the visualizer camera and the moves of that orbit camera.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine.h"
#include "vantorel/scene.h"

namespace vantorel {
namespace {

// Yaw and pitch are in degrees, as the conversion in pan() shows. Moves read an Orbit, change some
// fields and write it back whole, so the other fields keep their values.
struct Orbit {
  double distance, yaw, pitch;
  Eigen::Vector3d target;
};

Orbit orbit_of(const engine::VisualizerCameraInfo& cam) {
  return {cam.distance, cam.yaw, cam.pitch, cam.target.cast<double>()};
}

Orbit read_orbit(const engine::Engine& engine) { return orbit_of(engine.get_debug_visualizer_camera()); }

void write_orbit(engine::Engine& engine, const Orbit& o) {
  engine.reset_debug_visualizer_camera(o.distance, o.yaw, o.pitch, o.target);
}

}  // namespace

Value Scene::rtt() {
  return Value::tuple({Value::bytes(engine_->get_camera_colour(width, height))});
}

void Scene::rotate(double x, double y) {
  Orbit o = read_orbit(*engine_);
  o.yaw -= x;
  // Vertical motion counts half: from pitch -30, y = 20 gives -40, while y = 200 would give -130
  // and stops at -89. The limits keep the view short of straight down and of level.
  o.pitch = std::clamp(o.pitch - y / 2, -89.0, -1.0);
  write_orbit(*engine_, o);
}

// Sets the angles as given; the limits of rotate() are not applied here.
void Scene::set_view(double yaw, double pitch) {
  Orbit o = read_orbit(*engine_);
  o.yaw = yaw;
  o.pitch = pitch;
  write_orbit(*engine_, o);
}

void Scene::pan(double x, double y) {
  const engine::VisualizerCameraInfo cam = engine_->get_debug_visualizer_camera();
  const double d = cam.distance;
  // Rejected before the division by d below.
  if (d == 0) throw std::domain_error("cannot pan: the camera distance is 0");
  const double f = 10000 / d;
  // This reduces to 2 * d / width: at distance 5 and width 1000, f is 2000 and sx is 0.01, so 100
  // pixels shift the target by 1. Scaling by distance keeps the drag proportional to what is in
  // view.
  const double sx = (20000 / f) * (1.0 / cam.width), sy = (20000 / f) * (1.0 / cam.height);
  const double ox = -x * sx, oy = y * sy;
  const double yaw = cam.yaw * std::numbers::pi / 180;
  Orbit o = orbit_of(cam);
  // Turns the screen offset by the yaw into world X and Y; Z gets 0, so panning keeps the target's
  // height.
  o.target += Eigen::Vector3d(ox * std::cos(yaw) - oy * std::sin(yaw), ox * std::sin(yaw) + oy * std::cos(yaw), 0);
  write_orbit(*engine_, o);
}

// The factor multiplies the distance, so 0.5 halves it and 2 doubles it.
void Scene::zoom(double f) {
  Orbit o = read_orbit(*engine_);
  o.distance *= f;
  write_orbit(*engine_, o);
}

void Scene::frame_view(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  Orbit o = read_orbit(*engine_);
  // The box diagonal serves as distance: (0, 0, 0) to (3, 4, 12) gives 13. The target is left
  // where it was.
  o.distance = (upper - lower).norm();
  o.yaw = 45;
  o.pitch = -45;
  write_orbit(*engine_, o);
}

}  // namespace vantorel
