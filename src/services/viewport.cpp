// The viewport: frames of the visualizer camera and the moves of that orbit camera.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "scene/scene.h"
#include "services/viewport.h"

namespace vantorel {
namespace {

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

void require_finite(double v, const char* what) {
  if (!std::isfinite(v)) throw std::invalid_argument(std::string("view ") + what + " must be finite, got " + std::to_string(v));
}

}  // namespace

Value Viewport::rtt(bool debug_items) {
  return Value::tuple({Value::bytes(scene_.engine().get_camera_colour(scene_.width, scene_.height, debug_items))});
}

void Viewport::rotate(double x, double y) {
  Orbit o = read_orbit(scene_.engine());
  o.yaw -= x;
  o.pitch = std::clamp(o.pitch - y / 2, -89.0, -1.0);
  write_orbit(scene_.engine(), o);
}

void Viewport::set_view(double yaw, double pitch) {
  Orbit o = read_orbit(scene_.engine());
  o.yaw = yaw;
  o.pitch = pitch;
  write_orbit(scene_.engine(), o);
}

void Viewport::pan(double x, double y) {
  const engine::VisualizerCameraInfo cam = scene_.engine().get_debug_visualizer_camera();
  const double d = cam.distance;
  if (d == 0) throw std::domain_error("cannot pan: the camera distance is 0");
  const double f = 10000 / d;
  const double sx = (20000 / f) * (1.0 / cam.width), sy = (20000 / f) * (1.0 / cam.height);
  const double ox = -x * sx, oy = y * sy;
  const double yaw = cam.yaw * std::numbers::pi / 180;
  Orbit o = orbit_of(cam);
  o.target += Eigen::Vector3d(ox * std::cos(yaw) - oy * std::sin(yaw), ox * std::sin(yaw) + oy * std::cos(yaw), 0);
  write_orbit(scene_.engine(), o);
}

void Viewport::zoom(double f) {
  Orbit o = read_orbit(scene_.engine());
  o.distance *= f;
  write_orbit(scene_.engine(), o);
}

void Viewport::frame(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  Orbit o = read_orbit(scene_.engine());
  o.distance = (upper - lower).norm();
  o.yaw = 45;
  o.pitch = -45;
  write_orbit(scene_.engine(), o);
}

Value Viewport::view() const {
  const Orbit o = read_orbit(scene_.engine());
  return Value(Record{{"distance", Value(o.distance)},
                      {"yaw", Value(o.yaw)},
                      {"pitch", Value(o.pitch)},
                      {"target", Value(List{Value(o.target.x()), Value(o.target.y()), Value(o.target.z())})}});
}

void Viewport::set_orbit(double distance, double yaw, double pitch, const Eigen::Vector3d& target) {
  require_finite(distance, "distance");
  if (distance <= 0) throw std::invalid_argument("view distance must be above 0, got " + std::to_string(distance));
  require_finite(yaw, "yaw");
  require_finite(pitch, "pitch");
  for (int i = 0; i < 3; ++i) require_finite(target[i], "target coordinate");
  write_orbit(scene_.engine(), Orbit{distance, yaw, std::clamp(pitch, -89.0, -1.0), target});
}

void Viewport::fit(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  Orbit o = read_orbit(scene_.engine());
  o.distance = std::max((upper - lower).norm(), 0.1);
  o.target = (lower + upper) / 2;
  write_orbit(scene_.engine(), o);
}

}  // namespace vantorel
