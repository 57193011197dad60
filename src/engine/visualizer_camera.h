#pragma once
// The visualizer's orbit camera: a target point, a distance, yaw and pitch in degrees (Z up),
// and the window size. Everything else it reports is derived from these.
#include <Eigen/Core>

#include "engine/camera_matrices.h"

namespace vantorel::engine {

struct VisualizerCameraInfo {
  int width = 0, height = 0;
  Mat4f view{}, projection{};
  Eigen::Vector3f up, forward, horizontal, vertical;
  float yaw = 0, pitch = 0, distance = 0;
  Eigen::Vector3f target;
};

class VisualizerCamera {
 public:
  static constexpr float kStartDistance = 5, kStartYaw = 50, kStartPitch = -35;
  static constexpr float kFov = 90, kNear = 0.01f, kFar = 1000;
  // Length scale of the horizontal and vertical vectors (a far plane of 10000 at 90 degrees).
  static constexpr float kRayFar = 10000;

  VisualizerCamera(int width, int height);

  // Sets the orbit directly, without clamping.
  void reset(float distance, float yaw, float pitch, const Eigen::Vector3f& target);
  VisualizerCameraInfo info() const;
  Eigen::Vector3f eye() const;
  Mat4f view_matrix() const;
  Mat4f projection_matrix() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  float distance_ = kStartDistance, yaw_ = kStartYaw, pitch_ = kStartPitch;
  Eigen::Vector3f target_ = Eigen::Vector3f::Zero();
};

}  // namespace vantorel::engine
