/*
 * Places a camera on an orbit around a target and derives its matrices and ray vectors. reset only
 * stores the orbit, and nothing derived is kept: eye, the matrices and info are computed afresh
 * from the stored distance, angles, target and window size on every call.
 */
#include "engine/visualizer_camera.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

namespace vantorel::engine {
namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
const Eigen::Vector3f kUp = Eigen::Vector3f::UnitZ();

// Unit vector from the eye towards the target for this yaw and pitch.
Eigen::Vector3f orbit_direction(float yaw, float pitch) {
  // Yaw 0 and pitch 0 look along +Y. The start pitch of -35 gives z = sin(-35°) = -0.57, so the
  // eye at distance 5 sits about 2.9 above the target.
  const float y = yaw * kDegToRad, p = pitch * kDegToRad;
  return {-std::cos(p) * std::sin(y), std::cos(p) * std::cos(y), std::sin(p)};
}

}  // namespace

VisualizerCamera::VisualizerCamera(int width, int height) : width_(width), height_(height) {
  // The height divides the aspect ratio, so zero must not get past here.
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("visualizer camera: window size must be positive, got " + std::to_string(width) +
                                "x" + std::to_string(height));
}

void VisualizerCamera::reset(float distance, float yaw, float pitch, const Eigen::Vector3f& target) {
  distance_ = distance;
  yaw_ = yaw;
  pitch_ = pitch;
  target_ = target;
}

Eigen::Vector3f VisualizerCamera::eye() const { return target_ - distance_ * orbit_direction(yaw_, pitch_); }

Mat4f VisualizerCamera::view_matrix() const { return look_at(eye(), target_, kUp); }

Mat4f VisualizerCamera::projection_matrix() const {
  return projection_matrix_fov(kFov, float(width_) / float(height_), kNear, kFar);
}

VisualizerCameraInfo VisualizerCamera::info() const {
  VisualizerCameraInfo c;
  c.width = width_;
  c.height = height_;
  c.view = view_matrix();
  c.projection = projection_matrix();
  c.up = kUp;
  const Eigen::Vector3f to_target = target_ - eye();
  // At distance 0 the eye sits on the target; the orbit angles still give the direction.
  c.forward = to_target.norm() > 0 ? to_target.normalized() : orbit_direction(yaw_, pitch_);
  const float aspect = float(width_) / float(height_);
  // Full extent at kRayFar: with 90 degrees, 2 * 10000 * tan(45°) = 20000, which horizontal then
  // scales by the aspect ratio.
  const float span = 2 * kRayFar * std::tan(kFov * kDegToRad / 2);
  c.horizontal = c.forward.cross(kUp).normalized() * span * aspect;
  c.vertical = c.horizontal.cross(c.forward).normalized() * span;
  c.yaw = yaw_;
  c.pitch = pitch_;
  c.distance = distance_;
  c.target = target_;
  return c;
}

}  // namespace vantorel::engine
