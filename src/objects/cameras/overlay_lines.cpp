/*
 * Computes the line segments of two camera overlays, the view rays and the region-of-interest box,
 * without drawing them. Both start from the same camera pose but correct its axes differently: the
 * rays are flipped in world axes after the rotation, the box in camera axes before it.
 */
#include "objects/cameras/overlay_lines.h"

#include "geometry/rotations.h"

namespace vantorel::cameras {

std::array<Segment, 4> fov_segments(const Eigen::Vector3d& p_WC, const Eigen::Matrix3d& R_WC, double sensor_h,
                                    double aspect, double focal) {
  const Eigen::Vector3d H(sensor_h * aspect, 0, 0);
  const Eigen::Vector3d V(0, sensor_h, 0);
  // K is the (-,-) sensor corner; i adds the full width and j the full height. A sensor 0.02 high
  // with aspect 1.5 puts K at (-0.015, -0.01, focal).
  const Eigen::Vector3d K = Eigen::Vector3d(0, 0, focal) - H / 2 - V / 2;
  std::array<Segment, 4> segments;
  std::size_t k = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      Eigen::Vector3d e = R_WC * (K + static_cast<double>(i) * H + static_cast<double>(j) * V);
      e.y() = -e.y();
      e.z() = -e.z();
      const Eigen::Vector3d t = p_WC + e;
      segments[k++] = {p_WC, t + 1000 * e / e.norm()};
    }
  }
  return segments;
}

std::array<Segment, 12> roi_segments(const Eigen::Vector3d& p_WC, const Eigen::Matrix3d& R_WC,
                                     const std::array<double, 9>& roi) {
  const Eigen::Vector3d centre(roi[0], roi[1], roi[2]);
  const Eigen::Matrix3d R_roi = geometry::matrix_from_euler({roi[3], roi[4], roi[5]});
  const Eigen::Vector3d a(roi[6] / 2, roi[7] / 2, roi[8] / 2);
  const std::array<Eigen::Vector3d, 8> corners{
      Eigen::Vector3d(-a.x(), -a.y(), -a.z()), Eigen::Vector3d(a.x(), a.y(), a.z()),
      Eigen::Vector3d(a.x(), -a.y(), -a.z()),  Eigen::Vector3d(-a.x(), a.y(), -a.z()),
      Eigen::Vector3d(-a.x(), -a.y(), a.z()),  Eigen::Vector3d(-a.x(), a.y(), a.z()),
      Eigen::Vector3d(a.x(), -a.y(), a.z()),   Eigen::Vector3d(a.x(), a.y(), -a.z())};
  // Two negated axes make a half turn, not a mirror image, so the box keeps its handedness.
  const Eigen::Matrix3d F = Eigen::Vector3d(-1, 1, -1).asDiagonal();
  std::array<Eigen::Vector3d, 8> W;
  for (std::size_t k = 0; k < 8; ++k) W[k] = p_WC + R_WC * F * (centre + R_roi * corners[k]);
  // The pairs index `corners`, so both tables must change together. Each pair differs in one sign
  // only: 0 and 2 are the two ends of an edge along x.
  constexpr std::array<std::array<int, 2>, 12> edges{{{0, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {1, 7},
                                                      {2, 6}, {2, 7}, {3, 7}, {4, 6}, {5, 3}, {5, 4}}};
  std::array<Segment, 12> segments;
  for (std::size_t k = 0; k < 12; ++k) segments[k] = {W[edges[k][0]], W[edges[k][1]]};
  return segments;
}

}  // namespace vantorel::cameras
