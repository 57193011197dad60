#pragma once
// What the renderer needs to draw a body: its visual shapes and where they are.
// The physics side fills these; the GL side reads them. Neither knows the other.
#include <array>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::engine {

enum class VisualGeometry { Box, Sphere, Cylinder, Capsule, Mesh, Plane };

struct VisualShape {
  VisualGeometry geometry = VisualGeometry::Box;
  Eigen::Vector3d box_size{1, 1, 1};     // full edge lengths (URDF <box size>)
  double radius = 0.5;                   // sphere, cylinder, capsule
  double length = 1.0;                   // cylinder, capsule: along the local z axis
  std::string mesh_path;                 // absolute path of a mesh file
  Eigen::Vector3d mesh_scale{1, 1, 1};
  Eigen::Vector3d plane_normal{0, 0, 1};
  std::array<float, 4> rgba{1, 1, 1, 1}; // URDF material colour, or a neutral default
  bool has_material = false;             // false: the renderer picks its neutral colour
  std::string texture_path;              // URDF <texture filename>, absolute; empty if none
  int texture_id = -1;                   // a loaded texture applied with change_visual_shape
  Eigen::Isometry3d X_LV = Eigen::Isometry3d::Identity(); // the visual V (<visual><origin>) in the link L
  bool from_collision = false;           // made from the collision shape of a body that has no visual shapes
};

// One link's shapes at one moment. link_index -1 is the base.
struct VisualInstance {
  int body_id = -1;
  int link_index = -1;
  Eigen::Isometry3d X_WL = Eigen::Isometry3d::Identity();  // the URDF link frame L in the world W
  const std::vector<VisualShape>* shapes = nullptr;         // owned by the engine, stable until the body goes
};

}  // namespace vantorel::engine
