// Engine operations on joints: info, state, motors, gears, external forces, collision filters.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include <BulletDynamics/Featherstone/btMultiBodyGearConstraint.h>

#include "engine/body.h"
#include "engine/body_builder.h"
#include "engine/bullet_convert.h"
#include "engine/engine.h"
#include "engine/physics_world.h"

namespace vantorel::engine {

// Each link has one joint to its parent, so joints and links share their indices and fixed joints
// count too.
int Engine::get_num_joints(int body_id) const { return int(body(body_id).links.size()); }

JointInfo Engine::get_joint_info(int body_id, int joint_index) const {
  const Body& b = body(body_id);
  // The base has no joint, so -1 is not accepted here, unlike in the calls that pass true.
  check_link(b, joint_index, false);
  return b.links[joint_index].joint;
}

JointState Engine::get_joint_state(int body_id, int joint_index) const {
  const Body& b = body(body_id);
  check_link(b, joint_index, false);
  const BodyLink& link = b.links[joint_index];
  JointState state;
  // A joint without a degree of freedom has no position or velocity to read, so the zeros of a
  // default JointState are returned.
  if (link.joint.u_index < 0) return state;
  state.position = b.multibody->getJointPos(joint_index);
  state.velocity = b.multibody->getJointVel(joint_index);
  if (link.motor) state.applied_motor_torque = link.motor->getAppliedImpulse(0) / time_step_;
  return state;
}

// Sets the joint directly, without simulating the way there. The motor's target is not touched, so
// a motor still aiming at an old position can drive the joint away again in later steps.
void Engine::reset_joint_state(int body_id, int joint_index, double value, double velocity) {
  Body& b = body(body_id);
  check_link(b, joint_index, false);
  // For a joint that cannot move, the call does nothing and raises no error.
  if (b.links[joint_index].joint.u_index < 0) return;
  // Neighbours are woken before the joint moves, while the overlap pairs still belong to the old
  // pose.
  wake_touching(b);
  b.multibody->setJointPos(joint_index, value);
  b.multibody->setJointVel(joint_index, velocity);
  // Moving one joint moves the links beyond it too, so the cached frames are recomputed before
  // anything reads them.
  update_link_frames(b, &physics_->world());
}

void Engine::set_joint_motor_control(int body_id, const MotorCommand& command) {
  set_joint_motor_control_array(body_id, {command});
}

void Engine::set_joint_motor_control_array(int body_id, const std::vector<MotorCommand>& commands) {
  Body& b = body(body_id);
  // All indices are checked before the first motor is changed, so one bad index leaves the whole
  // batch unapplied.
  for (const MotorCommand& c : commands) check_link(b, c.joint_index, false);
  wake(b);
  for (const MotorCommand& c : commands) {
    BodyLink& link = b.links[c.joint_index];
    // Commands for joints without a motor are skipped silently, so a caller may send one command
    // for each joint.
    if (!link.motor) continue;
    double target = c.target_position;
    // A lower limit above the upper one, as in the JointInfo defaults 0 and -1, marks a joint
    // without limits. With limits -1 and 1 a target of 2 becomes 1; with the defaults it stays 2.
    if (link.joint.joint_lower_limit <= link.joint.joint_upper_limit) {
      target = std::clamp(target, link.joint.joint_lower_limit, link.joint.joint_upper_limit);
    }
    link.motor->setVelocityTarget(c.target_velocity, c.velocity_gain);
    link.motor->setPositionTarget(target, c.position_gain);
    link.motor->setMaxAppliedImpulse(c.force * time_step_);
    // Without a value, a clamp set by an earlier command stays in force.
    if (c.max_velocity) link.motor->setRhsClamp(*c.max_velocity);
  }
}

// Couples the joints of two links and returns an id for change_constraint and remove_constraint.
// Both joints are checked before anything is created, so a failure leaves the world as it was.
int Engine::create_gear_constraint(int body_a, int link_a, int body_b, int link_b) {
  Body& a = body(body_a);
  Body& b = body(body_b);
  check_link(a, link_a, false);
  check_link(b, link_b, false);
  for (auto [bd, link] : {std::pair<Body*, int>{&a, link_a}, {&b, link_b}}) {
    if (bd->links[link].joint.u_index < 0) {
      throw std::invalid_argument("gear on body " + std::to_string(bd->id) + " link " + std::to_string(link) +
                                  ": the joint has no degree of freedom");
    }
  }
  const btMatrix3x3 identity = btMatrix3x3::getIdentity();
  auto gear = std::make_unique<btMultiBodyGearConstraint>(a.multibody.get(), link_a, b.multibody.get(), link_b,
                                                          btVector3(0, 0, 0), btVector3(0, 0, 0), identity, identity);
  // This starting limit is an impulse, not a force. It holds until change_constraint sets
  // max_force.
  gear->setMaxAppliedImpulse(500);
  wake(a);
  wake(b);
  // The world keeps a raw pointer and gears_ owns the object, so the constraint has to leave the
  // world before its entry is erased.
  physics_->world().addMultiBodyConstraint(gear.get());
  int id = next_constraint_id_++;
  gears_.emplace(id, Gear{body_a, body_b, std::move(gear)});
  return id;
}

void Engine::change_constraint(int constraint_id, const GearChange& change) {
  auto it = gears_.find(constraint_id);
  if (it == gears_.end()) throw std::out_of_range("no constraint with id " + std::to_string(constraint_id));
  btMultiBodyGearConstraint& gear = *it->second.constraint;
  // Both bodies are woken even if no field is set, since sleeping bodies would not react to the
  // changed gear. The ids are still valid because remove_body drops the gears of the body it
  // removes.
  wake(body(it->second.body_a));
  wake(body(it->second.body_b));
  if (change.gear_ratio) gear.setGearRatio(*change.gear_ratio);
  if (change.max_force) {
    // The solver limits impulse per sub-step, so the force is multiplied by the length of one.
    // With a step of 0.01 s, 5 sub-steps and a force of 100, dt is 0.002 and the limit 0.2. Zero
    // sub-steps means the whole step counts.
    double dt = num_sub_steps_ > 0 ? time_step_ / num_sub_steps_ : time_step_;
    gear.setMaxAppliedImpulse(*change.max_force * dt);
  }
  if (change.erp) gear.setErp(*change.erp);
  if (change.relative_position_target) gear.setRelativePositionTarget(*change.relative_position_target);
}

void Engine::remove_constraint(int constraint_id) {
  auto it = gears_.find(constraint_id);
  if (it == gears_.end()) throw std::out_of_range("no constraint with id " + std::to_string(constraint_id));
  // Must come before gears_.erase, which destroys the constraint that the world still points to.
  physics_->world().removeMultiBodyConstraint(it->second.constraint.get());
  wake(body(it->second.body_a));
  wake(body(it->second.body_b));
  gears_.erase(it);
}

// Reduces a force at a point to a force and a torque at the link's centre of mass, both in world
// axes. With ForceFrame::Link, force and position are given in the centre-of-mass frame; otherwise
// both are in world coordinates.
void Engine::apply_external_force(int body_id, int link_index, const Vec3& force, const Vec3& position,
                                  ForceFrame frame) {
  Body& b = body(body_id);
  check_link(b, link_index, true);
  wake(b);
  btMultiBody& mb = *b.multibody;
  const btTransform com = link_index < 0 ? mb.getBaseWorldTransform() : mb.getLink(link_index).m_cachedWorldTransform;
  btVector3 f = to_bt(force);
  // The lever arm runs from the centre of mass to the point. A force (0, 0, 10) applied 1 m along
  // x from it gives the torque (0, -10, 0).
  btVector3 arm = to_bt(position) - com.getOrigin();
  if (frame == ForceFrame::Link) {
    f = com.getBasis() * f;
    // The position is already relative to the centre of mass here, so it is only rotated and no
    // origin is subtracted.
    arm = com.getBasis() * to_bt(position);
  }
  if (link_index < 0) {
    mb.addBaseForce(f);
    mb.addBaseTorque(arm.cross(f));
  } else {
    mb.addLinkForce(link_index, f);
    mb.addLinkTorque(link_index, arm.cross(f));
  }
}

void Engine::set_collision_filter_pair(int body_a, int body_b, int link_a, int link_b, bool enable_collision) {
  Body& a = body(body_a);
  Body& b = body(body_b);
  check_link(a, link_a, true);
  check_link(b, link_b, true);
  // The rule is stored before the proxies are refreshed below, because the pairs found again are
  // judged by the rules in place at that moment.
  physics_->filter().set_rule(body_a, link_a, body_b, link_b, enable_collision);
  wake(a);
  wake(b);
  // Re-create the broadphase proxies so that pairs already found are judged again.
  for (Body* bd : {&a, &b}) {
    // All colliders of both bodies are refreshed, though the rule names one link of each. Parts
    // without a collider have no proxy to renew.
    if (bd->base.collider) physics_->world().refreshBroadphaseProxy(bd->base.collider.get());
    for (BodyLink& link : bd->links) {
      if (link.collider) physics_->world().refreshBroadphaseProxy(link.collider.get());
    }
  }
}

}  // namespace vantorel::engine
