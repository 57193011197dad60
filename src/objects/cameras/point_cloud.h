#pragma once
// A depth frame turned into coloured world points, and the batches in which they are drawn.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "engine/debug_items.h"

namespace vantorel::cameras {

constexpr std::size_t point_batch = 10000;

struct CloudPoints {
  std::vector<Eigen::Vector3d> positions;  // world; an invalid depth gives not-a-number coordinates
  std::vector<engine::Rgb> colours;        // one per position, in [0, 1]
};

struct DepthFrameView {
  const std::string& depth;   // width * height little-endian float32, row-major
  const std::string& colour;  // width * height pixels of 3 bytes (or of 4 when exactly that long)
  std::uint64_t width, height;
};

// Every step-th pixel (row-major) of the frame, with step = max(1, floor(pixels / sample_num)),
// back-projected with K: a depth z with 0 < z < 1000 gives (z (c - cx) / fx, z (r - cy) / fy, z),
// any other (0, 0, NaN); then placed in the world as R_WC p + p_WC. Throws std::invalid_argument
// when the buffers are shorter than the sizes say.
CloudPoints frame_points(const DepthFrameView& frame, std::int64_t sample_num, const Eigen::Matrix3d& K,
                         const Eigen::Matrix3d& R_WC, const Eigen::Vector3d& p_WC);

}  // namespace vantorel::cameras
