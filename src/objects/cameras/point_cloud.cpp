/*
 * Thins a depth frame to evenly spaced pixels, projects each back through the camera matrix and
 * places it in the world with its colour. Buffer lengths are checked before the first read. An
 * empty frame passes and gives an empty cloud.
 */
#include "objects/cameras/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vantorel::cameras {

CloudPoints frame_points(const DepthFrameView& frame, std::int64_t sample_num, const Eigen::Matrix3d& K,
                         const Eigen::Matrix3d& R_WC, const Eigen::Vector3d& p_WC) {
  const std::uint64_t pixels = frame.width * frame.height;
  if (frame.depth.size() < pixels * 4)
    throw std::invalid_argument("the depth buffer holds " + std::to_string(frame.depth.size()) + " bytes, not " +
                                std::to_string(pixels * 4));
  // Four channels need an exact match; a colour buffer of another length is read as 3 bytes per
  // pixel, with any surplus ignored.
  const std::uint64_t channels = frame.colour.size() == pixels * 4 ? 4 : 3;
  if (frame.colour.size() < pixels * channels)
    throw std::invalid_argument("the colour buffer holds " + std::to_string(frame.colour.size()) + " bytes, not " +
                                std::to_string(pixels * channels));
  // Rounding down can yield more points than asked for: 640 x 480 pixels with sample_num 100000
  // give step 3 and 102400 points. A sample_num of 0 or less keeps every pixel.
  const std::uint64_t step =
      sample_num > 0 ? std::max<std::uint64_t>(1, pixels / static_cast<std::uint64_t>(sample_num)) : 1;
  const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto* rgb = reinterpret_cast<const unsigned char*>(frame.colour.data());
  CloudPoints cloud;
  const std::size_t count = static_cast<std::size_t>((pixels + step - 1) / step);
  cloud.positions.reserve(count);
  cloud.colours.reserve(count);
  for (std::uint64_t k = 0; k < pixels; k += step) {
    float z = 0;
    std::memcpy(&z, frame.depth.data() + k * 4, 4);
    const double r = static_cast<double>(k / frame.width);
    const double c = static_cast<double>(k % frame.width);
    // NaN fails the range test as well. Invalid pixels still add a point, which keeps positions
    // and colours paired. For z = 2, c = 420, cx = 320 and fx = 500, x is 0.4.
    const Eigen::Vector3d p_C = z > 0 && z < 1000 ? Eigen::Vector3d(z * (c - cx) / fx, z * (r - cy) / fy, z)
                                                  : Eigen::Vector3d(0, 0, nan);
    cloud.positions.push_back(R_WC * p_C + p_WC);
    const unsigned char* px = rgb + k * channels;
    cloud.colours.push_back({px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f});
  }
  return cloud;
}

}  // namespace vantorel::cameras
