#pragma once
// Collision shapes of a link, built from its URDF collision elements and expressed in the
// link's centre-of-mass frame, with the inertia rule the loader promises.
#include <memory>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "engine/urdf_model.h"

namespace vantorel::engine {

// Owns every shape and mesh made for one body; Bullet only keeps pointers.
struct ShapeStore {
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btTriangleMesh>> meshes;

  template <class Shape>
  Shape* keep(std::unique_ptr<Shape> shape) {
    Shape* raw = shape.get();
    shapes.push_back(std::move(shape));
    return raw;
  }
};

// Margin of every created shape.
inline constexpr double kShapeMargin = 0.001;

// The link's shape in its centre-of-mass frame (`inertial` is link frame -> COM frame),
// or nullptr when it has no collision elements. Meshes become convex hulls (one per OBJ
// part), or one exact triangle mesh when `exact_meshes` (links that never move).
btCollisionShape* build_link_shape(const std::vector<UrdfCollision>& collisions,
                                   const Eigen::Isometry3d& inertial, bool exact_meshes, ShapeStore& store);

// Diagonal inertia of `mass` spread like `shape` (nullptr: a link without collision shapes).
btVector3 link_inertia(const btCollisionShape* shape, double mass);

}  // namespace vantorel::engine
