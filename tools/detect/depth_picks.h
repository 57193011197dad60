#pragma once
// Pick points found in a depth frame: the blobs that stand out of the background plane, each
// picked at its centre from straight above with the tool pointing down.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/rotations.h"

namespace vantorel::detect {

// Depth in metres along the optical axis, `height` rows of `width` values, row 0 first.
struct DepthFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<float> depth;
};

// Reads a depth file as the example camera peers write and serve it: a 16-bit grey PNG in
// millimetres (0 = no depth), or raw little-endian float32 metres of `width` x `height` values
// (the size is needed for raw files only). Throws std::runtime_error naming the file.
DepthFrame read_depth_file(const std::filesystem::path& file, std::uint32_t width = 0, std::uint32_t height = 0);

struct CameraModel {
  geometry::Mat3 K = geometry::Mat3::Identity();              // intrinsics: fx = K(0,0), fy = K(1,1), cx = K(0,2), cy = K(1,2)
  geometry::Transform4 X_WC = geometry::Transform4::Identity();  // extrinsics: the camera's pose in the world
};

struct PickSettings {
  double min_height = 0.004;  // metres above the background plane that count as a workpiece
  int min_pixels = 20;        // smaller blobs are noise
  double grasp_depth = 0.0;   // the pick point lies this far below the blob's top, along world -z
};

struct Pick {
  geometry::Transform4 X_CP;  // the pick pose in the camera's frame (what the service replies)
  geometry::Vec3 p_WP;        // its position in the world
  double yaw = 0;             // its orientation in the world: Euler angles (0, 0, yaw)
  std::size_t pixels = 0;     // size of the blob
  double depth = 0;           // median depth of the blob: the nearest blob comes first
};

// The pixel in row r and column c at depth z, back-projected as the real camera does for its
// point cloud: (z (c - cx) / fx, z (r - cy) / fy, z) in the camera's frame.
geometry::Vec3 back_project(const geometry::Mat3& K, double r, double c, double z);

// Every blob that rises more than min_height above the dominant plane of the frame, is at least
// min_pixels large and does not touch the image border (a workpiece cut off by the border cannot
// be centred), nearest first. The background plane is found by a deterministic random sample
// search, so the same frame always gives the same picks. Throws std::invalid_argument when the
// frame holds too few valid depths to find a plane.
std::vector<Pick> find_picks(const DepthFrame& frame, const CameraModel& camera, const PickSettings& settings = {});

}  // namespace vantorel::detect
