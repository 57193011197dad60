#include "objects/cameras/depth_image.h"

#include <bit>
#include <cstring>

namespace vantorel::cameras {
namespace {

static_assert(std::endian::native == std::endian::little, "capture depth buffers are little-endian floats");

class Linearisation {
 public:
  Linearisation(double near, double far) : near_(near), far_(far), numerator_(far * near), span_(far - near) {}
  float operator()(float d) const { return static_cast<float>(numerator_ / (far_ - span_ * static_cast<double>(d)) - near_); }

 private:
  double near_, far_, numerator_, span_;
};

}  // namespace

void linearise_depth(std::vector<float>& depth, double near, double far) {
  const Linearisation linear(near, far);
  for (float& d : depth) d = linear(d);
}

void linearise_depth(std::span<const float> depth, char* out, double near, double far) {
  const Linearisation linear(near, far);
  for (std::size_t i = 0; i < depth.size(); ++i) {
    const float z = linear(depth[i]);
    std::memcpy(out + 4 * i, &z, sizeof z);
  }
}

}  // namespace vantorel::cameras
