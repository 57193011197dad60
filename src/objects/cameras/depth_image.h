#pragma once
// The buffers of a simulated camera capture, made from a rendered image.
#include <string>
#include <vector>

#include "engine/camera_image.h"

namespace vantorel::cameras {

constexpr double far_plane = 1000;

// Turns the renderer's window depths (0 at `near`, 1 at `far`) in place into distances in metres
// from the near plane along the viewing axis: far * near / (far - (far - near) * d) - near.
void linearise_depth(std::vector<float>& depth, double near, double far = far_plane);

struct CaptureBuffers {
  std::string colour;  // RGBA, 4 bytes per pixel, top row first
  std::string depth;   // one little-endian 32-bit float per pixel, same order
};

// Linearises the image's depth with `near` and lays both buffers out as byte strings.
CaptureBuffers capture_buffers(engine::CameraImage image, double near);

}  // namespace vantorel::cameras
