#pragma once
// One simulated body: the Bullet multibody with its colliders, motors and limits, plus
// the URDF facts that the joint info and the renderer report. Owns every Bullet object
// it hands to the world; the engine adds and removes them (body_builder.h).
#include <memory>
#include <string>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyJointLimitConstraint.h>
#include <BulletDynamics/Featherstone/btMultiBodyJointMotor.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "engine/collision_shapes.h"
#include "engine/engine_types.h"
#include "engine/kinematics.h"
#include "engine/visual_shape.h"

namespace vantorel::engine {

// Collision filter groups of colliders.
inline constexpr int kDefaultGroup = 1;
inline constexpr int kStaticGroup = 2;
inline constexpr int kAllGroups = -1;

// Free bodies that move slower than about 1 cm/s (and 0.01 rad/s) for one second go to sleep:
// they are not simulated until something touches them or an operation changes them.
inline constexpr double kSleepMotion = 1e-4;  // sum of squared base and joint velocities
inline constexpr double kSleepSeconds = 1.0;

struct BodyPart {
  std::string name;
  Eigen::Isometry3d inertial = Eigen::Isometry3d::Identity();  // link frame -> COM frame
  std::vector<VisualShape> visuals;
  std::unique_ptr<btMultiBodyLinkCollider> collider;  // null without collision shapes
  int collision_group = kDefaultGroup;
  int collision_mask = kAllGroups;
};

struct BodyLink : BodyPart {
  JointInfo joint;  // every reported field, filled at load
  std::unique_ptr<btMultiBodyJointMotor> motor;           // revolute and prismatic joints
  std::unique_ptr<btMultiBodyJointLimitConstraint> limit;  // when lower <= upper
};

struct Body {
  int id = -1;
  ShapeStore shapes;  // declared first: outlives the colliders that point into it
  std::unique_ptr<btMultiBody> multibody;
  BodyPart base;
  std::vector<BodyLink> links;  // link index order
  KinematicModel kinematics;
  std::vector<int> dof_links;  // link index of each degree of freedom, in order

  bool link_frames_current = false;  // cached COM transforms match the joint state
};

}  // namespace vantorel::engine
