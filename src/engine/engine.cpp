/*
 * Owns the physics world and the bodies and gears in it, and runs their shared life cycle:
 * settings, stepping, reset and teardown. A step first applies joint damping, then lets Bullet
 * integrate, then refreshes the link transforms and finally calls the render hook, so the hook
 * sees the new poses. Bodies and gears are owned by the maps here while the world refers to them,
 * so they leave the world before they are freed.
 */
#include "engine/engine.h"

#include <stdexcept>

#include <BulletDynamics/Featherstone/btMultiBodyGearConstraint.h>

#include "engine/body.h"
#include "engine/body_builder.h"
#include "engine/bullet_convert.h"
#include "engine/physics_world.h"
#include "engine/render_state.h"

namespace vantorel::engine {

Engine::Engine(EngineOptions options) : options_(options), physics_(std::make_unique<PhysicsWorld>()) {}

// physics_ is declared after bodies_ and gears_ and so is destroyed before them; clearing here
// takes them out while the world still exists.
Engine::~Engine() { clear_world(); }

// Only the fields that are set change anything; the others keep their present value.
void Engine::set_physics_engine_parameter(const PhysicsParameters& p) {
  btContactSolverInfo& info = physics_->world().getSolverInfo();
  if (p.fixed_time_step) set_time_step(*p.fixed_time_step);
  if (p.num_sub_steps) num_sub_steps_ = std::max(0, *p.num_sub_steps);
  if (p.num_solver_iterations) info.m_numIterations = *p.num_solver_iterations;
  if (p.erp) info.m_erp = *p.erp;
  if (p.contact_erp) info.m_erp2 = *p.contact_erp;
  if (p.friction_erp) info.m_frictionERP = *p.friction_erp;
  if (p.max_contact_correction_speed) {
    // Written as a negated comparison so that NaN is refused too. Fields handled above stay
    // applied when this throws.
    if (!(*p.max_contact_correction_speed >= 0)) {
      throw std::invalid_argument("max contact correction speed must be 0 or more, got " +
                                  std::to_string(*p.max_contact_correction_speed));
    }
    physics_->world().set_max_correction_speed(*p.max_contact_correction_speed);
  }
}

void Engine::set_time_step(double dt) {
  if (!(dt > 0)) throw std::invalid_argument("time step must be positive, got " + std::to_string(dt));
  time_step_ = dt;
}

void Engine::set_gravity(const Vec3& gravity) {
  physics_->world().setGravity(to_bt(gravity));
  // A sleeping body is not simulated and would ignore the new gravity until something else woke
  // it.
  for (auto& [id, b] : bodies_) wake(*b);
}

Vec3 Engine::gravity() const { return to_eigen(physics_->world().getGravity()); }

void Engine::step_simulation() {
  // The torque is worked out once per call from the velocities before the step, also when
  // sub-steps follow.
  apply_joint_damping();
  if (num_sub_steps_ > 0) {
    // With a time step of 1/240 and 4 sub-steps, Bullet gets a fixed step of 1/960 and may take at
    // most 4.
    physics_->world().stepSimulation(time_step_, num_sub_steps_, time_step_ / num_sub_steps_);
  } else {
    // Zero maximum sub-steps makes Bullet take the whole time step at once, without its fixed-step
    // clock.
    physics_->world().stepSimulation(time_step_, 0);
  }
  refresh_link_frames();
  after_step_render(time_step_);
}

void Engine::reset_simulation() {
  // Must run before the world is replaced, since it removes things from the old one. Solver
  // settings and gravity go with that world, while time_step_ and num_sub_steps_ are members and
  // survive.
  clear_world();
  physics_ = std::make_unique<PhysicsWorld>();
  body_ids_.clear();
  next_constraint_id_ = 1;
  after_reset_render();
}

void Engine::clear_world() {
  // Gears go first because they refer to the multibodies of the bodies removed next.
  for (auto& [id, gear] : gears_) physics_->world().removeMultiBodyConstraint(gear.constraint.get());
  gears_.clear();
  for (auto& [id, b] : bodies_) remove_from_world(*b, physics_->world());
  bodies_.clear();
}

// URDF joint damping acts as a joint torque -c * qdot before every step.
void Engine::apply_joint_damping() {
  for (auto& [id, b] : bodies_) {
    for (std::size_t i = 0; i < b->links.size(); ++i) {
      double c = b->links[i].joint.joint_damping;
      if (c != 0 && b->links[i].joint.u_index >= 0) {
        b->multibody->addJointTorque(int(i), -c * b->multibody->getJointVel(int(i)));
      }
    }
  }
}

// Bullet refreshes the cached link transforms at the start of a step; we want them current after it.
void Engine::refresh_link_frames() {
  // Scratch space for forwardKinematics, shared by all bodies to save allocations.
  btAlignedObjectArray<btQuaternion> world_to_local;
  btAlignedObjectArray<btVector3> local_origin;
  for (auto& [id, b] : bodies_) {
    if (!b->links.empty()) b->multibody->forwardKinematics(world_to_local, local_origin);
  }
}

Body& Engine::body(int body_id) {
  auto it = bodies_.find(body_id);
  if (it == bodies_.end()) throw std::out_of_range("no body with id " + std::to_string(body_id));
  return *it->second;
}

const Body& Engine::body(int body_id) const {
  auto it = bodies_.find(body_id);
  if (it == bodies_.end()) throw std::out_of_range("no body with id " + std::to_string(body_id));
  return *it->second;
}

// With 3 links the valid indices are 0 to 2, plus -1 when the base is allowed.
void Engine::check_link(const Body& b, int link_index, bool base_allowed) const {
  if (link_index >= int(b.links.size()) || link_index < (base_allowed ? -1 : 0)) {
    throw std::out_of_range("body " + std::to_string(b.id) + " has no link " + std::to_string(link_index) + " (" +
                            std::to_string(b.links.size()) + " links)");
  }
}

}  // namespace vantorel::engine
