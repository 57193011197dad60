// Engine queries: link state, ray test, forward and inverse kinematics.
#include <stdexcept>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "engine/body.h"
#include "engine/bullet_convert.h"
#include "engine/engine.h"
#include "engine/inverse_kinematics.h"
#include "engine/kinematics.h"
#include "engine/physics_world.h"

namespace vantorel::engine {

// Reports both the centre-of-mass frame that Bullet tracks and the link frame of the model. Poses
// come from the cached transforms, so they are as recent as the last update of those.
LinkState Engine::get_link_state(int body_id, int link_index) const {
  const Body& b = body(body_id);
  check_link(b, link_index, false);
  const btMultiBody& mb = *b.multibody;
  const Eigen::Isometry3d X_WC = to_eigen(mb.getLink(link_index).m_cachedWorldTransform);
  const Eigen::Isometry3d& X_LC = b.links[link_index].inertial;  // C: the centre of mass, L: the link frame
  // Undoes the inertial offset. If the centre of mass lies 0.1 along the link's x axis and is at x
  // = 1 in an unrotated link, the link frame is at x = 0.9.
  const Eigen::Isometry3d X_WL = X_WC * X_LC.inverse();
  LinkState s;
  s.link_world_position = X_WC.translation();
  s.link_world_orientation = Quat(X_WC.linear());
  s.local_inertial_frame_position = X_LC.translation();
  s.local_inertial_frame_orientation = Quat(X_LC.linear());
  s.world_link_frame_position = X_WL.translation();
  s.world_link_frame_orientation = Quat(X_WL.linear());

  // Velocities come in link-local coordinates, index 0 being the base.
  btAlignedObjectArray<btVector3> omega, vel;
  // One entry more than there are links, because Bullet also writes the base; link 0 is therefore
  // read at index 1 below.
  omega.resize(mb.getNumLinks() + 1);
  vel.resize(mb.getNumLinks() + 1);
  mb.compTreeLinkVelocities(&omega[0], &vel[0]);
  const Eigen::Matrix3d& r = X_WC.linear();
  // The rotation of the centre-of-mass frame turns the link-local velocities into world axes.
  s.world_linear_velocity = r * to_eigen(vel[link_index + 1]);
  s.world_angular_velocity = r * to_eigen(omega[link_index + 1]);
  return s;
}

// Works out where a link would be for the joint values q without moving the body. The base stays
// at its present pose, and q follows the order of dof_links, so fixed joints have no entry.
Eigen::Isometry3d Engine::calculate_link_pose(int body_id, int link_index, const std::vector<double>& q) const {
  const Body& b = body(body_id);
  check_link(b, link_index, false);
  // The size has to match exactly, since a list with one value per joint would shift the values
  // after a fixed joint.
  if (q.size() != b.dof_links.size()) {
    throw std::invalid_argument("link pose needs " + std::to_string(b.dof_links.size()) +
                                " joint positions, one per degree of freedom, got " + std::to_string(q.size()));
  }
  const BasePose base = get_base_position_and_orientation(body_id);
  Eigen::Isometry3d X_WB = Eigen::Isometry3d::Identity();  // B: the base's centre of mass
  X_WB.linear() = base.orientation.toRotationMatrix();
  X_WB.translation() = base.position;
  const Eigen::VectorXd positions = Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size()));
  // link_frames starts from the base's centre of mass, so its result is brought into the world by
  // the base pose.
  return X_WB * link_frames(b.kinematics, positions)[std::size_t(link_index)];
}

// Returns the closest hit between the two points, or a default RayHit on a miss. Nothing beyond
// `to` is considered.
RayHit Engine::ray_test(const Vec3& from, const Vec3& to) const {
  btCollisionWorld::ClosestRayResultCallback result(to_bt(from), to_bt(to));
  result.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  physics_->world().rayTest(to_bt(from), to_bt(to), result);
  RayHit hit;
  if (!result.hasHit() || result.m_collisionObject == nullptr) return hit;
  // The collider carries its body id and link index in the user indices, with -1 for the base.
  hit.body_id = result.m_collisionObject->getUserIndex();
  hit.link_index = result.m_collisionObject->getUserIndex2();
  hit.hit_fraction = result.m_closestHitFraction;
  // The fraction runs along the ray from 0 to 1: from z = 10 to z = 0, a fraction of 0.25 puts the
  // hit at z = 7.5.
  hit.hit_position = from + hit.hit_fraction * (to - from);
  hit.hit_normal = to_eigen(result.m_hitNormalWorld);
  return hit;
}

// Solves for joint values that bring end_link to a world target and returns them in dof_links
// order. The body is not moved; the caller has to apply the result.
std::vector<double> Engine::calculate_inverse_kinematics(const IkRequest& request) const {
  const Body& b = body(request.body_id);
  check_link(b, request.end_link, false);
  if (request.max_iterations < 0) throw std::invalid_argument("IK iteration limit must not be negative");
  const btMultiBody& mb = *b.multibody;
  const Eigen::Isometry3d X_WB = to_eigen(mb.getBaseWorldTransform());
  Eigen::Isometry3d X_WT = Eigen::Isometry3d::Identity();
  X_WT.translation() = request.target_position;
  if (request.target_orientation) X_WT.linear() = request.target_orientation->normalized().toRotationMatrix();

  IkProblem problem;
  problem.model = &b.kinematics;
  problem.end_link = request.end_link;
  // The kinematic model knows nothing of the world, so the target is expressed in the base's
  // frame. With an unrotated base at (0, 0, 1), the target (0.5, 0, 1.2) becomes (0.5, 0, 0.2).
  problem.target = X_WB.inverse() * X_WT;
  // Without a requested orientation the target's rotation is only a placeholder, and this flag
  // tells the solver to match the position alone.
  problem.use_orientation = request.target_orientation.has_value();
  problem.start.resize(b.kinematics.num_dofs);
  // An empty start means the present joint values. A list of any other wrong length is refused
  // rather than filled up, as it would be unclear which joints its values belong to.
  if (request.current_positions.empty()) {
    for (std::size_t k = 0; k < b.dof_links.size(); ++k) problem.start[k] = mb.getJointPos(b.dof_links[k]);
  } else if (request.current_positions.size() == b.dof_links.size()) {
    for (std::size_t k = 0; k < b.dof_links.size(); ++k) problem.start[k] = request.current_positions[k];
  } else {
    throw std::invalid_argument("IK start has " + std::to_string(request.current_positions.size()) +
                                " values for " + std::to_string(b.dof_links.size()) + " degrees of freedom");
  }
  problem.rest_poses = request.rest_poses;
  problem.max_iterations = request.max_iterations;
  problem.position_tolerance = request.position_tolerance;
  problem.orientation_tolerance = request.orientation_tolerance;
  Eigen::VectorXd q = solve_ik(problem);
  return std::vector<double>(q.data(), q.data() + q.size());
}

}  // namespace vantorel::engine
