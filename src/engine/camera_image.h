#pragma once
// A rendered camera image as the engine hands it out.
#include <cstdint>
#include <vector>

namespace vantorel::engine {

struct CameraImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row 0 at the top, each row left to right
  // width * height non-linear window depths in [0, 1], same order; 1 where nothing was drawn.
  // Eye distance: far * near / (far - (far - near) * depth).
  std::vector<float> depth;
};

}  // namespace vantorel::engine
