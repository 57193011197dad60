#include "objects/cameras/depth_image.h"

#include <bit>
#include <cstring>

namespace vantorel::cameras {

static_assert(std::endian::native == std::endian::little, "capture depth buffers are little-endian floats");

void linearise_depth(std::vector<float>& depth, double near, double far) {
  const double numerator = far * near;
  const double span = far - near;
  for (float& d : depth) d = static_cast<float>(numerator / (far - span * static_cast<double>(d)) - near);
}

CaptureBuffers capture_buffers(engine::CameraImage image, double near) {
  linearise_depth(image.depth, near);
  CaptureBuffers buffers;
  buffers.colour.assign(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  buffers.depth.resize(image.depth.size() * sizeof(float));
  std::memcpy(buffers.depth.data(), image.depth.data(), buffers.depth.size());
  return buffers;
}

}  // namespace vantorel::cameras
