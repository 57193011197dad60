#pragma once
// Camera calibration as records and channel arguments carry it: 3x3 intrinsics and 4x4
// extrinsics (Transform4) as rows of numbers.
#include <Eigen/Core>

#include "geometry/rotations.h"
#include "value/value.h"

namespace vantorel::cameras {

// Pinhole intrinsics of an image of `pixels_w` x `pixels_h` with vertical field of view `fov`:
// the vertical focal length f = (h / 2) / tan(fov / 2) stands on both diagonal places.
Value intrinsics_value(double fov, double pixels_w, double pixels_h);

// The Transform4 of a pose (rotation of the Euler angles `rot`, translation `pos`), all floats.
Value extrinsics_value(const Eigen::Vector3d& pos, const Eigen::Vector3d& rot);

// The matrix of `rows`: exactly three rows of three numbers (intrinsics) or four rows of four
// (extrinsics). Throws std::invalid_argument naming `what` and the expected shape otherwise.
Eigen::Matrix3d matrix3_of(const Value& rows, const char* what);
geometry::Transform4 matrix4_of(const Value& rows, const char* what);

}  // namespace vantorel::cameras
