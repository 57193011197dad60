#pragma once
// Geometry of a simulated camera's debug overlays, as segments in the world.
#include <array>
#include <vector>

#include <Eigen/Core>

namespace vantorel::cameras {

struct Segment {
  Eigen::Vector3d from, to;
};

// The four field-of-view rays from the record position p_WC through the sensor corners
// (-,-), (+,-), (-,+), (+,+), each reaching 1000 m beyond its corner. The corner directions are
// rotated by R_WC and then have their world Y and Z negated.
std::array<Segment, 4> fov_segments(const Eigen::Vector3d& p_WC, const Eigen::Matrix3d& R_WC, double sensor_h,
                                    double aspect, double focal);

// The twelve edges of the region-of-interest box roi = (x, y, z, rx, ry, rz, w, h, d), centred
// and turned in the camera's record frame turned half a turn about its own Y axis.
std::array<Segment, 12> roi_segments(const Eigen::Vector3d& p_WC, const Eigen::Matrix3d& R_WC,
                                     const std::array<double, 9>& roi);

}  // namespace vantorel::cameras
