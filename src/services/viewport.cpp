// The viewport: frames of the visualizer camera and the moves of that orbit camera.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "scene/scene.h"
#include "services/viewport.h"
#include "value/number_text.h"

namespace vantorel {
namespace {

std::string from_to(double low, double high) { return "from " + format_float(low) + " to " + format_float(high); }

void require_finite(double v, const std::string& what) {
  if (!std::isfinite(v)) throw std::invalid_argument(what + " must be finite, got " + format_float(v));
}

void require_within(double v, double low, double high, const std::string& what) {
  // Both bounds are themselves allowed: a yaw of exactly 1e6 passes.
  if (!(std::isfinite(v) && low <= v && v <= high))
    throw std::invalid_argument(what + " must be a number " + from_to(low, high) + ", got " + format_float(v));
}

// Unlike require_finite this lets infinity through, because bounded() can clamp it to a bound. NaN
// has to be stopped first: every comparison with it is false, so std::clamp would hand it on to
// the camera.
void require_number(double v, const char* what) {
  if (std::isnan(v)) throw std::domain_error(std::string("the view's ") + what + " came out as nan");
}

// The target is widened to double, so that a move is computed in double before the engine gets it
// back.
OrbitView read_orbit(const engine::Engine& engine) {
  const engine::VisualizerCameraInfo cam = engine.get_debug_visualizer_camera();
  return {cam.distance, cam.yaw, cam.pitch, cam.target.cast<double>()};
}

// Does no checks of its own: each caller must pass a view made by checked() or bounded().
void write_orbit(engine::Engine& engine, const OrbitView& o) {
  engine.reset_debug_visualizer_camera(o.distance, o.yaw, o.pitch, o.target);
}

}  // namespace

// Pitch is the one lenient value: a pitch of 10 is stored as -1, while a distance of 0 throws.
OrbitView OrbitView::checked(double distance, double yaw, double pitch, const Eigen::Vector3d& target) {
  require_within(distance, min_distance, max_distance, "view distance");
  require_within(yaw, -max_yaw, max_yaw, "view yaw");
  require_finite(pitch, "view pitch");
  for (int i = 0; i < 3; ++i) require_within(target[i], -max_coordinate, max_coordinate, "view target coordinate");
  return {distance, yaw, std::clamp(pitch, min_pitch, max_pitch), target};
}

OrbitView OrbitView::bounded(double distance, double yaw, double pitch, const Eigen::Vector3d& target) {
  require_number(distance, "distance");
  require_number(pitch, "pitch");
  for (int i = 0; i < 3; ++i) require_number(target[i], "target");
  // An infinite yaw has no nearest direction, and fmod would turn it into NaN, so it is refused
  // instead of clamped.
  if (!std::isfinite(yaw)) throw std::domain_error("the view's yaw came out as " + format_float(yaw));
  // Yaw wraps only past the bound and keeps its sign: 400 stays 400, 1000090 becomes 10 and
  // -1000090 becomes -10.
  return {std::clamp(distance, min_distance, max_distance), std::abs(yaw) > max_yaw ? std::fmod(yaw, 360.0) : yaw,
          std::clamp(pitch, min_pitch, max_pitch),
          target.cwiseMax(-max_coordinate).cwiseMin(max_coordinate)};
}

Value Viewport::rtt(bool debug_items) {
  return Value::tuple({Value::bytes(scene_.engine().get_camera_colour(scene_.width, scene_.height, debug_items))});
}

// From yaw 45 and pitch -45, x = 10 and y = 20 give yaw 35 and pitch -55.
void Viewport::rotate(double x, double y) {
  require_finite(x, "rotate x");
  require_finite(y, "rotate y");
  const OrbitView o = read_orbit(scene_.engine());
  write_orbit(scene_.engine(), OrbitView::bounded(o.distance, o.yaw - x, o.pitch - y / 2, o.target));
}

// Goes through bounded(), so a pitch out of range is clamped here, but NaN or an infinite yaw
// throws before the camera is written.
void Viewport::set_view(double yaw, double pitch) {
  const OrbitView o = read_orbit(scene_.engine());
  write_orbit(scene_.engine(), OrbitView::bounded(o.distance, yaw, pitch, o.target));
}

void Viewport::pan(double x, double y) {
  require_finite(x, "pan x");
  require_finite(y, "pan y");
  const engine::VisualizerCameraInfo cam = scene_.engine().get_debug_visualizer_camera();
  const double d = cam.distance;
  const double f = 10000 / d;
  // The constants cancel to 2 * d / width per pixel, so the pan speed follows the distance: at
  // distance 1 and a width of 1000, 100 pixels move the target by 0.2.
  const double sx = (20000 / f) * (1.0 / cam.width), sy = (20000 / f) * (1.0 / cam.height);
  // A pan across more than the target's whole range is cut to that range, so the offset stays finite.
  const double reach = 4 * OrbitView::max_coordinate;
  const double ox = std::clamp(-x * sx, -reach, reach), oy = std::clamp(y * sy, -reach, reach);
  const double yaw = cam.yaw * std::numbers::pi / 180;
  // Turns the window offset by the camera's yaw about the vertical axis; at yaw 90 it becomes
  // (-oy, ox). The zero z keeps the target's height.
  const Eigen::Vector3d offset(ox * std::cos(yaw) - oy * std::sin(yaw), ox * std::sin(yaw) + oy * std::cos(yaw), 0);
  write_orbit(scene_.engine(), OrbitView::bounded(d, cam.yaw, cam.pitch, cam.target.cast<double>() + offset));
}

// A factor of 0 gives min_distance instead of 0, so a later zoom can still scale the distance up
// again; a product that overflows to infinity ends at max_distance.
void Viewport::zoom(double f) {
  if (!(std::isfinite(f) && f >= 0))
    throw std::invalid_argument("zoom f must be a finite number >= 0, got " + format_float(f));
  const OrbitView o = read_orbit(scene_.engine());
  write_orbit(scene_.engine(), OrbitView::bounded(o.distance * f, o.yaw, o.pitch, o.target));
}

void Viewport::frame(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  const OrbitView o = read_orbit(scene_.engine());
  write_orbit(scene_.engine(), OrbitView::bounded((upper - lower).norm(), 45, -45, o.target));
}

// Reads the engine's single-precision camera, so a value set just before may come back slightly
// rounded.
Value Viewport::view() const {
  const OrbitView o = read_orbit(scene_.engine());
  return Value(Record{{"distance", Value(o.distance)},
                      {"yaw", Value(o.yaw)},
                      {"pitch", Value(o.pitch)},
                      {"target", Value(List{Value(o.target.x()), Value(o.target.y()), Value(o.target.z())})}});
}

void Viewport::set_orbit(double distance, double yaw, double pitch, const Eigen::Vector3d& target) {
  // checked() runs before the write, so a refused value leaves the camera as it was.
  write_orbit(scene_.engine(), OrbitView::checked(distance, yaw, pitch, target));
}

void Viewport::fit(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper) {
  const OrbitView o = read_orbit(scene_.engine());
  // Halves first: the sum of two coordinates near the largest double would overflow.
  write_orbit(scene_.engine(),
              OrbitView::bounded(std::max((upper - lower).norm(), 0.1), o.yaw, o.pitch, lower / 2 + upper / 2));
}

}  // namespace vantorel
