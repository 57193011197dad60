// Engine queries about room: the boxes that bound a link's shapes and what a box placed in the
// world would overlap.
#include <algorithm>
#include <map>
#include <utility>

#include <btBulletCollisionCommon.h>

#include "engine/body.h"
#include "engine/bullet_convert.h"
#include "engine/engine.h"
#include "engine/physics_world.h"

namespace vantorel::engine {
namespace {

// Measures the shape in its own frame and then places the box with X_CS, so the box turns with the
// shape instead of growing around it. Corners (0, 0, 0) and (2, 4, 6) give the centre (1, 2, 3)
// and the half extents (1, 2, 3).
OrientedBox bounds(const btCollisionShape& shape, const btTransform& X_CS) {
  btVector3 lo, hi;
  shape.getAabb(btTransform::getIdentity(), lo, hi);
  const Vec3 centre = to_eigen((lo + hi) / 2);
  return {to_eigen(X_CS) * centre, to_eigen(X_CS.getRotation()), to_eigen((hi - lo) / 2)};
}

// Keeps the deepest overlap per body and link; `query` is the box's own collision object.
class DeepestOverlaps : public btCollisionWorld::ContactResultCallback {
 public:
  explicit DeepestOverlaps(const btCollisionObject* query) : query_(query) {
    // Group and mask are opened fully so that the query is not limited to the callback's default
    // collision group.
    m_collisionFilterGroup = kAllGroups;
    m_collisionFilterMask = kAllGroups;
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    // Bullet may report the query box on either side of a contact, so the other object is found by
    // comparing pointers.
    const btCollisionObject* other = a->getCollisionObject() == query_ ? b->getCollisionObject() : a->getCollisionObject();
    // Distance is negative when shapes overlap: -0.02 is a depth of 0.02. Contacts that merely
    // touch or are still apart are dropped.
    const double depth = -point.getDistance();
    if (depth <= 0) return 0;
    // The collider's two user indices hold the body id and the link index. A new entry starts at
    // 0, so contacts of 0.01 and 0.03 with one link leave 0.03.
    double& deepest = deepest_[{other->getUserIndex(), other->getUserIndex2()}];
    deepest = std::max(deepest, depth);
    return 0;
  }
  // The map is ordered by its key, so results come out sorted by body id and then by link index.
  std::vector<BoxOverlap> overlaps() const {
    std::vector<BoxOverlap> out;
    for (const auto& [key, depth] : deepest_) out.push_back({key.first, key.second, depth});
    return out;
  }

 private:
  const btCollisionObject* query_;
  std::map<std::pair<int, int>, double> deepest_;
};

}  // namespace

// The boxes are given in the collider's own frame, not in the world, so they do not change as the
// body moves. A link without a collider gives an empty list.
std::vector<OrientedBox> Engine::get_collision_boxes(int body_id, int link_index) const {
  const Body& b = body(body_id);
  check_link(b, link_index, true);
  const BodyPart& part = link_index < 0 ? static_cast<const BodyPart&>(b.base) : b.links[link_index];
  if (!part.collider) return {};
  const btCollisionShape& shape = *part.collider->getCollisionShape();
  if (!shape.isCompound()) return {bounds(shape, btTransform::getIdentity())};
  const auto& compound = static_cast<const btCompoundShape&>(shape);
  std::vector<OrientedBox> out;
  for (int i = 0; i < compound.getNumChildShapes(); ++i) {
    // One box for each direct child; a child that is itself a compound is still covered by a
    // single box.
    out.push_back(bounds(*compound.getChildShape(i), compound.getChildTransform(i)));
  }
  return out;
}

// The query object lives on the stack and is never added to the world, so the test leaves the
// simulation unchanged. It holds a plain pointer to the shape, which therefore has to outlive it.
std::vector<BoxOverlap> Engine::box_overlaps(const OrientedBox& box) const {
  btBoxShape shape(to_bt(box.half_extents));
  shape.setMargin(0.001);  // the outer size stays the half extents
  btCollisionObject query;
  query.setCollisionShape(&shape);
  query.setWorldTransform(btTransform(to_bt(box.orientation), to_bt(box.centre)));
  DeepestOverlaps found(&query);
  physics_->world().contactTest(&query, found);
  return found.overlaps();
}

}  // namespace vantorel::engine
