#pragma once
// A URDF document as the engine needs it: links and joints in document order,
// with inertial, collision and visual data. Mesh paths are already resolved to absolute paths.
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "engine/engine_types.h"
#include "engine/visual_shape.h"

namespace vantorel::engine {

enum class CollisionGeometry { Box, Sphere, Cylinder, Capsule, Mesh, Plane };

struct UrdfCollision {
  CollisionGeometry geometry = CollisionGeometry::Box;
  Vec3 box_size{1, 1, 1};  // full edge lengths
  double radius = 0.5;
  double length = 1.0;
  std::string mesh_path;  // absolute
  Vec3 mesh_scale{1, 1, 1};
  Vec3 plane_normal{0, 0, 1};
  bool concave = false;  // <collision concave="yes">: keep the exact triangles
  std::optional<int> group;  // <collision group= mask=>: collision filter overrides
  std::optional<int> mask;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();  // in the link frame
};

struct UrdfContact {
  double lateral_friction = 0.5;
  double rolling_friction = 0;
  double spinning_friction = 0;
  double restitution = 0;
};

struct UrdfLink {
  std::string name;
  bool has_inertial = false;
  double mass = 1;
  Eigen::Isometry3d inertial = Eigen::Isometry3d::Identity();  // link frame -> centre-of-mass frame
  std::vector<UrdfCollision> collisions;
  std::vector<VisualShape> visuals;
  UrdfContact contact;
};

enum class UrdfJointType { Revolute, Continuous, Prismatic, Fixed, Floating, Planar, Spherical };

struct UrdfJoint {
  std::string name;
  UrdfJointType type = UrdfJointType::Fixed;
  std::string parent;
  std::string child;
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();  // child link frame in the parent link frame
  Vec3 axis{1, 0, 0};  // not normalised
  double lower = 0;    // lower > upper means "no limit"
  double upper = -1;
  double effort = 0;
  double velocity = 0;
  double damping = 0;
  double friction = 0;
};

struct UrdfModel {
  std::string name;
  std::string path;  // absolute path of the file
  std::vector<UrdfLink> links;    // document order
  std::vector<UrdfJoint> joints;  // document order
};

// Reads a URDF file; throws std::runtime_error naming the file and what is wrong.
UrdfModel read_urdf(const std::string& path);

}  // namespace vantorel::engine
