#pragma once
// A rendered camera image as the engine hands it out.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantorel::engine {

struct CameraImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row 0 at the top, each row left to right
  // width * height non-linear window depths in [0, 1], same order; 1 where nothing was drawn.
  // Eye distance: far * near / (far - (far - near) * depth).
  std::vector<float> depth;
};

// A camera image in buffers the engine keeps: the colour bytes (laid out as CameraImage's rgba)
// are shared with the caller, the depths are lent until the engine draws its next image.
struct CameraFrame {
  std::shared_ptr<const std::string> rgba;
  std::span<const float> depth;
};

}  // namespace vantorel::engine
