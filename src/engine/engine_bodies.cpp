// Engine operations on whole bodies: loading, creating, removing, base pose and velocity,
// bounding boxes and the renderer's view of the bodies.
#include <stdexcept>

#include <BulletDynamics/Featherstone/btMultiBodyGearConstraint.h>

#include "engine/body.h"
#include "engine/body_builder.h"
#include "engine/bullet_convert.h"
#include "engine/engine.h"
#include "engine/file_lookup.h"
#include "engine/model_file_read.h"
#include "engine/physics_world.h"

namespace vantorel::engine {
namespace {

// Normalizing first keeps the linear part a pure rotation: the quaternion (0, 0, 0, 2) becomes (0,
// 0, 0, 1), the identity.
Eigen::Isometry3d pose(const Vec3& position, const Quat& orientation) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = orientation.normalized().toRotationMatrix();
  t.translation() = position;
  return t;
}

}  // namespace

// The file is looked up and read before add_body runs, so a path that is not found throws
// ModelFileError without taking an id or touching the world.
int Engine::load_urdf(const std::string& path, const Vec3& position, const Quat& orientation, bool use_fixed_base) {
  auto found = find_urdf_file(path);
  if (!found) throw ModelFileError("URDF '" + path + "' not found");
  UrdfModel model = read_urdf(*found);
  return add_body(build_urdf_body(model, pose(position, orientation), use_fixed_base));
}

int Engine::create_box_body(const Vec3& half_extents, double mass, const Vec3& position, const Quat& orientation) {
  // Written as "not all positive" so that NaN is refused along with zero and negative extents: NaN
  // > 0 is false, while a test for <= 0 would let it pass.
  if (!(half_extents.array() > 0).all()) {
    throw std::invalid_argument("box half extents must be positive");
  }
  return add_body(build_box_body(half_extents, mass, pose(position, orientation)));
}

// Takes ownership of the body and returns its new id. The id is assigned before the body joins the
// world, because collision results are traced back to bodies by that number.
int Engine::add_body(std::unique_ptr<Body> b) {
  b->id = body_ids_.allocate();
  // Copied out now because b is empty once it has been moved into bodies_, and the id is still
  // needed for the return value.
  int id = b->id;
  add_to_world(*b, physics_->world());
  bodies_.emplace(id, std::move(b));
  return id;
}

// The order matters. Neighbours are found through the overlap pairs, which exist only while the
// body is in the world. Gears hold raw pointers to the multibody, so they go before it does. The
// world must let go of the body before erase destroys it, and the id is released last, when
// nothing is stored under it.
void Engine::remove_body(int body_id) {
  Body& b = body(body_id);
  wake_touching(b);
  remove_constraints_of(body_id);
  remove_from_world(b, physics_->world());
  bodies_.erase(body_id);
  body_ids_.release(body_id);
}

void Engine::remove_constraints_of(int body_id) {
  for (auto it = gears_.begin(); it != gears_.end();) {
    // A gear is dropped if the body is on either side, so the ids stored in the remaining gears
    // still name existing bodies.
    if (it->second.body_a == body_id || it->second.body_b == body_id) {
      physics_->world().removeMultiBodyConstraint(it->second.constraint.get());
      // Erasing destroys the constraint, which is why the world gives it up first. The returned
      // iterator continues the loop, as the old one is no longer valid.
      it = gears_.erase(it);
    } else {
      ++it;
    }
  }
}

// Wakes the body and the bodies whose bounding boxes overlap it in the broadphase, so a sleeping
// neighbour notices when its support moves or disappears. Callers run this before the change,
// while the pairs still describe the old place.
void Engine::wake_touching(Body& b) {
  wake(b);
  btOverlappingPairCache* pairs = physics_->world().getPairCache();
  const btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  for (int i = 0; i < array.size(); ++i) {
    const auto* a = static_cast<const btCollisionObject*>(array[i].m_pProxy0->m_clientObject);
    const auto* c = static_cast<const btCollisionObject*>(array[i].m_pProxy1->m_clientObject);
    // Picks the partner in the pair. For body 3, a pair (3, 7) or (7, 3) gives 7, a pair (5, 7)
    // gives -1, and a pair of its own links gives 3, which the test below skips.
    int other = a->getUserIndex() == b.id ? c->getUserIndex() : c->getUserIndex() == b.id ? a->getUserIndex() : -1;
    auto it = bodies_.find(other);
    if (other != b.id && it != bodies_.end()) wake(*it->second);
  }
}

bool Engine::has_body(int body_id) const { return bodies_.count(body_id) != 0; }

bool Engine::any_body_awake() const {
  for (const auto& [id, b] : bodies_) {
    const btMultiBody& mb = *b->multibody;
    if (!mb.hasFixedBase()) {
      // One moving body settles the answer, so the loop stops early. A sleeping one still leaves
      // the others to be checked.
      if (mb.isAwake()) return true;
      continue;
    }
    // A fixed base never goes to sleep; such a body moves only through its joints.
    const btScalar* velocities = mb.getVelocityVector() + 6;
    double motion = 0;
    // The first six velocity entries belong to the base, so this sums over the joints alone. Joint
    // speeds of 0.1 and 0.2 give 0.01 + 0.04 = 0.05, which is compared with kSleepMotion.
    for (int i = 0; i < mb.getNumDofs(); ++i) motion += velocities[i] * velocities[i];
    if (motion >= kSleepMotion) return true;
  }
  return false;
}

std::vector<int> Engine::body_ids() const {
  std::vector<int> ids;
  for (const auto& [id, b] : bodies_) ids.push_back(id);
  return ids;
}

BasePose Engine::get_base_position_and_orientation(int body_id) const {
  const btMultiBody& mb = *body(body_id).multibody;
  // Bullet stores the rotation from world to base, so it is inverted to give the base's
  // orientation in the world.
  return {to_eigen(mb.getBasePos()), to_eigen(mb.getWorldToBaseRot().inverse())};
}

// Places the base's centre of mass, the same point that get_base_position_and_orientation reports,
// and stops the base. Joint positions and velocities are left as they are.
void Engine::reset_base_position_and_orientation(int body_id, const Vec3& position, const Quat& orientation) {
  Body& b = body(body_id);
  wake_touching(b);
  b.multibody->setBaseWorldTransform(to_bt(pose(position, orientation)));
  b.multibody->setBaseVel(btVector3(0, 0, 0));
  b.multibody->setBaseOmega(btVector3(0, 0, 0));
  // The cached link transforms still describe the old base pose until this call, and queries such
  // as get_aabb read them.
  update_link_frames(b, &physics_->world());
}

BaseVelocity Engine::get_base_velocity(int body_id) const {
  const btMultiBody& mb = *body(body_id).multibody;
  return {to_eigen(mb.getBaseVel()), to_eigen(mb.getBaseOmega())};
}

void Engine::reset_base_velocity(int body_id, const Vec3& linear, const Vec3& angular) {
  Body& b = body(body_id);
  // Only the body itself is woken: its pose does not change here, so no neighbour loses its
  // support.
  wake(b);
  btMultiBody& mb = *b.multibody;
  mb.setBaseVel(to_bt(linear));
  mb.setBaseOmega(to_bt(angular));
}

// Link -1 selects the base. The box is aligned with the world axes, so it can grow when the link
// turns although the shape stays the same.
Aabb Engine::get_aabb(int body_id, int link_index) const {
  const Body& b = body(body_id);
  check_link(b, link_index, true);
  const btMultiBody& mb = *b.multibody;
  const BodyPart& part = link_index < 0 ? static_cast<const BodyPart&>(b.base) : b.links[link_index];
  const btTransform com = link_index < 0 ? mb.getBaseWorldTransform() : mb.getLink(link_index).m_cachedWorldTransform;
  if (!part.collider) {  // like an empty compound shape: the margin around the COM
    Vec3 c = to_eigen(com.getOrigin());
    return {(c.array() - kShapeMargin).matrix(), (c.array() + kShapeMargin).matrix()};
  }
  btVector3 lo, hi;
  part.collider->getCollisionShape()->getAabb(com, lo, hi);
  return {to_eigen(lo), to_eigen(hi)};
}

std::vector<VisualInstance> Engine::visual_instances() const {
  std::vector<VisualInstance> out;
  for (const auto& [id, b] : bodies_) {
    const btMultiBody& mb = *b->multibody;
    if (!b->base.visuals.empty()) {
      // Bullet tracks centre-of-mass frames, while visuals are placed in the link frame, so the
      // inertial offset is undone here. The instance points at the body's own list of visuals and
      // must not be used after the body is removed.
      out.push_back({id, -1, to_eigen(mb.getBaseWorldTransform()) * b->base.inertial.inverse(), &b->base.visuals});
    }
    for (std::size_t i = 0; i < b->links.size(); ++i) {
      const BodyLink& link = b->links[i];
      if (link.visuals.empty()) continue;
      out.push_back({id, int(i), to_eigen(mb.getLink(int(i)).m_cachedWorldTransform) * link.inertial.inverse(),
                     &link.visuals});
    }
  }
  return out;
}

void Engine::change_visual_shape_texture(int body_id, int link_index, int texture_id) {
  Body& b = body(body_id);
  check_link(b, link_index, true);
  BodyPart& part = link_index < 0 ? static_cast<BodyPart&>(b.base) : b.links[link_index];
  // visual_instances hands out pointers to these same shapes, so the next image shows the new
  // texture without another update. A link without visuals is left unchanged.
  for (VisualShape& shape : part.visuals) shape.texture_id = texture_id;
}

}  // namespace vantorel::engine
