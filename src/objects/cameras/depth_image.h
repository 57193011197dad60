#pragma once
// The buffers of a simulated camera capture, made from a rendered image.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace vantorel::cameras {

constexpr double far_plane = 1000;

// Turns the renderer's window depths (0 at `near`, 1 at `far`) into distances in metres from the
// near plane along the viewing axis, far * near / (far - (far - near) * d) - near, written to `out`
// as little-endian 32-bit floats, 4 bytes per depth.
void linearise_depth(std::span<const float> depth, char* out, double near, double far = far_plane);

struct CaptureBuffers {
  std::shared_ptr<const std::string> colour;  // RGBA, 4 bytes per pixel, top row first
  std::shared_ptr<const std::string> depth;   // one little-endian 32-bit float per pixel, same order
};

}  // namespace vantorel::cameras
