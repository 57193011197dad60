/*
 * Turns nonlinear window depths back into distances for a capture's depth buffer.
 */
#include "objects/cameras/depth_image.h"

#include <bit>
#include <cstring>

namespace vantorel::cameras {

static_assert(std::endian::native == std::endian::little, "capture depth buffers are little-endian floats");

void linearise_depth(std::span<const float> depth, char* out, double near, double far) {
  const double numerator = far * near;
  const double span = far - near;
  for (std::size_t i = 0; i < depth.size(); ++i) {
    // Depth 0 gives 0 and depth 1 gives far - near; only the result is narrowed to float.
    const auto z = static_cast<float>(numerator / (far - span * static_cast<double>(depth[i])) - near);
    // Copying bytes spares `out` any float alignment.
    std::memcpy(out + 4 * i, &z, sizeof z);
  }
}

}  // namespace vantorel::cameras
