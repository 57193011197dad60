/*
 * Turns a link's collision elements into one Bullet shape and works out the inertia that goes with
 * it. Each element passes through add_child, which makes a primitive with a pose or hands a mesh
 * to add_mesh, where the pose goes into the vertices; build_link_shape then returns the lone shape
 * or wraps the children in a compound. The ShapeStore owns what is made here and must outlive the
 * returned raw pointer.
 */
#include "engine/collision_shapes.h"

#include <cmath>
#include <numbers>

#include "engine/bullet_convert.h"
#include "engine/mesh_loader.h"

namespace vantorel::engine {
namespace {

btVector3 bt(const Vec3& v) { return to_bt(v); }

// Copies the matrix entries instead of going through a quaternion, so an exact identity stays
// exact for is_identity.
btTransform bt(const Eigen::Isometry3d& t) {
  const Eigen::Matrix3d& r = t.linear();
  btMatrix3x3 basis(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2));
  return btTransform(basis, to_bt(Vec3(t.translation())));
}

btConvexHullShape* hull(const std::vector<Vec3>& points, ShapeStore& store) {
  auto shape = std::make_unique<btConvexHullShape>();
  // Passing false puts off the bounding box, which would otherwise be recomputed for each point.
  for (const Vec3& p : points) shape->addPoint(bt(p), false);
  shape->optimizeConvexHull();
  shape->setMargin(kShapeMargin);
  shape->recalcLocalAabb();  // the cached box includes the margin: recompute after setting it
  return store.keep(std::move(shape));
}

// The corners lie on the circle, so the flat sides fall slightly inside it: at radius 0.1 the
// middle of a side is 0.1 * cos(pi / 32), about 0.0995, from the axis.
std::vector<Vec3> cylinder_points(double radius, double length) {
  constexpr int kSides = 32;
  std::vector<Vec3> points;
  for (int i = 0; i < kSides; ++i) {
    double a = 2 * std::numbers::pi * i / kSides;
    for (double z : {-length / 2, length / 2}) points.emplace_back(radius * std::cos(a), radius * std::sin(a), z);
  }
  return points;
}

// A child shape and where it sits in the COM frame. Meshes come with their pose baked in.
struct Child {
  btCollisionShape* shape;
  btTransform pose;
  bool baked;
};

// X_CS: the collision shape S in the link's centre-of-mass frame C.
void add_mesh(const UrdfCollision& c, const Eigen::Isometry3d& X_CS, bool exact, ShapeStore& store,
              std::vector<Child>& out) {
  std::vector<TriangleMesh> parts = load_mesh_parts(c.mesh_path, c.mesh_scale);
  btTransform identity = btTransform::getIdentity();
  if (exact) {
    auto mesh = std::make_unique<btTriangleMesh>();
    for (const TriangleMesh& part : parts) {
      for (const auto& t : part.triangles) {
        mesh->addTriangle(bt(Vec3(X_CS * part.vertices[t[0]])), bt(Vec3(X_CS * part.vertices[t[1]])),
                          bt(Vec3(X_CS * part.vertices[t[2]])));
      }
    }
    // A mesh without triangles adds no child.
    if (mesh->getNumTriangles() == 0) return;
    auto shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
    shape->setMargin(kShapeMargin);
    // The shape keeps a plain pointer to the triangles, so the store has to hold the mesh as well
    // as the shape.
    store.meshes.push_back(std::move(mesh));
    out.push_back({store.keep(std::move(shape)), identity, true});
    return;
  }
  // One hull per part keeps the gaps between parts open, which a single hull around them all would
  // fill.
  for (const TriangleMesh& part : parts) {
    std::vector<Vec3> points;
    points.reserve(part.vertices.size());
    for (const Vec3& v : part.vertices) points.push_back(X_CS * v);
    out.push_back({hull(points, store), identity, true});
  }
}

void add_child(const UrdfCollision& c, const Eigen::Isometry3d& X_CS, bool exact, ShapeStore& store,
               std::vector<Child>& out) {
  btCollisionShape* shape = nullptr;
  switch (c.geometry) {
    case CollisionGeometry::Box: {
      // Bullet takes half extents, the element gives full sizes.
      shape = store.keep(std::make_unique<btBoxShape>(bt(Vec3(c.box_size / 2))));
      shape->setMargin(kShapeMargin);
      break;
    }
    case CollisionGeometry::Sphere:
      // Bullet uses the radius of a sphere or capsule as its margin, so neither gets kShapeMargin.
      shape = store.keep(std::make_unique<btSphereShape>(c.radius));
      break;
    case CollisionGeometry::Cylinder:
      shape = hull(cylinder_points(c.radius, c.length), store);
      break;
    case CollisionGeometry::Capsule:
      // The length runs between the centres of the end caps: length 0.2 and radius 0.05 make a
      // capsule 0.3 long overall.
      shape = store.keep(std::make_unique<btCapsuleShapeZ>(c.radius, c.length));
      break;
    case CollisionGeometry::Plane:
      shape = store.keep(std::make_unique<btStaticPlaneShape>(bt(c.plane_normal), 0.0));
      shape->setMargin(kShapeMargin);
      break;
    case CollisionGeometry::Mesh:
      add_mesh(c, X_CS, exact, store, out);
      // add_mesh has already pushed its children, so the common push below must be skipped.
      return;
  }
  out.push_back({shape, bt(X_CS), false});
}

bool is_identity(const btTransform& t) {
  return t.getOrigin().fuzzyZero() && t.getBasis() == btMatrix3x3::getIdentity();
}

}  // namespace

btCollisionShape* build_link_shape(const std::vector<UrdfCollision>& collisions,
                                   const Eigen::Isometry3d& inertial, bool exact_meshes, ShapeStore& store) {
  if (collisions.empty()) return nullptr;
  std::vector<Child> children;
  // Goes from COM frame to link frame to shape frame: with unrotated frames, a COM at z = 0.1 and
  // a shape at z = 0.3 put the child at z = 0.2.
  for (const UrdfCollision& c : collisions) add_child(c, inertial.inverse() * c.origin, exact_meshes, store, children);
  // A bare shape cannot carry an offset, so one that is moved or turned still needs a compound. If
  // no mesh yielded a child, the result is an empty compound, not nullptr.
  if (children.size() == 1 && is_identity(children[0].pose)) return children[0].shape;
  auto compound = std::make_unique<btCompoundShape>();
  compound->setMargin(kShapeMargin);
  for (const Child& child : children) compound->addChildShape(child.pose, child.shape);
  return store.keep(std::move(compound));
}

btVector3 link_inertia(const btCollisionShape* shape, double mass) {
  btVector3 inertia(0, 0, 0);
  if (mass == 0) return inertia;
  if (shape == nullptr) {
    // For mass 3 this gives 3 * 8e-6 / 12 = 2e-6 on each axis, small but not zero.
    double e = 2 * kShapeMargin;  // an empty compound: its box is just the margin
    double v = mass * (e * e + e * e) / 12;
    return btVector3(v, v, v);
  }
  // Bullet computes no inertia for a bare triangle mesh, so the solid box formula is applied to
  // its bounds: mass 12 and sides 1, 2, 3 give 13, 10, 5.
  if (shape->isConcave() && !shape->isCompound()) {
    btVector3 lo, hi;
    shape->getAabb(btTransform::getIdentity(), lo, hi);
    btVector3 l = hi - lo;
    return btVector3(mass / 12 * (l.y() * l.y() + l.z() * l.z()), mass / 12 * (l.x() * l.x() + l.z() * l.z()),
                     mass / 12 * (l.x() * l.x() + l.y() * l.y()));
  }
  shape->calculateLocalInertia(mass, inertia);
  return inertia;
}

}  // namespace vantorel::engine
