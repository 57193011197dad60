#pragma once
// Turning a URDF model or a box into a Body, and adding it to / removing it from a world.
#include <memory>

#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>

#include "engine/body.h"
#include "engine/urdf_model.h"

namespace vantorel::engine {

// Link order: depth-first from the root link, children in the document order of their joints.
// `X_WR` places the URDF root link frame R in the world W; the simulated base is its COM frame.
// Throws std::runtime_error for models without exactly one root or with unsupported joints.
std::unique_ptr<Body> build_urdf_body(const UrdfModel& model, const Eigen::Isometry3d& X_WR,
                                      bool use_fixed_base);

// A single box of half extents `half_extents` whose centre of mass C is at X_WC; mass 0 gives a
// fixed, static body.
std::unique_ptr<Body> build_box_body(const Vec3& half_extents, double mass, const Eigen::Isometry3d& X_WC);

// Adds the multibody, colliders, default motors and joint limits; tags colliders with the id.
void add_to_world(Body& body, btMultiBodyDynamicsWorld& world);
void remove_from_world(Body& body, btMultiBodyDynamicsWorld& world);

// Makes a sleeping body simulated again.
void wake(Body& body);

// Recomputes the cached link COM transforms and moves the colliders there.
void update_link_frames(Body& body, btMultiBodyDynamicsWorld* world);

}  // namespace vantorel::engine
