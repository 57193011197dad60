/*
 * Builds a Body around a Bullet multibody, from a URDF model or a plain box, and puts it into or
 * takes it out of a world. The URDF path first orders the links so that parents precede children,
 * then derives each link's Bullet joint, reported joint info and kinematic chain entry from one
 * set of joint frames, so the three agree. Building touches no world. The body's id must be set
 * before add_to_world, which copies it into the colliders, and remove_from_world must run before
 * the Body is destroyed, because the world holds plain pointers into it.
 */
#include "engine/body_builder.h"

#include <stdexcept>
#include <unordered_map>

#include "engine/bullet_convert.h"

namespace vantorel::engine {
namespace {

[[noreturn]] void fail(const UrdfModel& model, const std::string& what) {
  throw std::runtime_error("URDF '" + model.path + "': " + what);
}

// Depth-first pre-order of the links below the root; each entry is a joint index.
struct Tree {
  int root = -1;                      // index into model.links
  std::vector<int> joint_order;  // joints in multibody link order
  std::vector<int> parent_link;  // per entry of joint_order: parent's multibody index
  std::vector<int> child_link;   // per entry of joint_order: the child's index into model.links
};

// Checks that the joints form one tree over all links and numbers the links below the root. If the
// root has joint 0 to A and joint 1 to B, and A has joint 2 to C, joint_order is 0, 2, 1 and
// parent_link is -1, 0, -1, where -1 means the base.
Tree link_tree(const UrdfModel& model) {
  std::unordered_map<std::string, int> link_of;
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    if (!link_of.emplace(model.links[i].name, int(i)).second) {
      fail(model, "link '" + model.links[i].name + "' defined twice");
    }
  }
  std::vector<std::vector<int>> children(model.links.size());
  std::vector<bool> is_child(model.links.size(), false);
  for (std::size_t j = 0; j < model.joints.size(); ++j) {
    const UrdfJoint& joint = model.joints[j];
    auto parent = link_of.find(joint.parent);
    auto child = link_of.find(joint.child);
    if (parent == link_of.end()) fail(model, "joint '" + joint.name + "' names unknown parent '" + joint.parent + "'");
    if (child == link_of.end()) fail(model, "joint '" + joint.name + "' names unknown child '" + joint.child + "'");
    // With at most one parent per link, the walk below cannot reach a link twice.
    if (is_child[child->second]) fail(model, "link '" + joint.child + "' has two parent joints");
    is_child[child->second] = true;
    children[parent->second].push_back(int(j));
  }
  Tree tree;
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    if (is_child[i]) continue;
    if (tree.root >= 0) {
      fail(model, "more than one root link ('" + model.links[tree.root].name + "', '" + model.links[i].name + "')");
    }
    tree.root = int(i);
  }
  if (tree.root < 0) fail(model, "no root link");
  // Explicit stack of (joint, parent multibody index), children pushed in reverse.
  std::vector<std::pair<int, int>> stack;
  auto push_children = [&](int link, int multibody_index) {
    // The stack pops the last entry first, so pushing in reverse visits siblings in the order the
    // model lists their joints.
    for (auto it = children[link].rbegin(); it != children[link].rend(); ++it) stack.emplace_back(*it, multibody_index);
  };
  push_children(tree.root, -1);
  while (!stack.empty()) {
    auto [joint, parent] = stack.back();
    stack.pop_back();
    int index = int(tree.joint_order.size());
    tree.joint_order.push_back(joint);
    tree.parent_link.push_back(parent);
    tree.child_link.push_back(link_of.at(model.joints[joint].child));
    push_children(tree.child_link.back(), index);
  }
  // Catches a loop of links apart from the root. Each of its links has one parent, so the earlier
  // checks pass: a root plus A and B that are each other's parent gives 0 + 1 against 3 links.
  if (tree.joint_order.size() + 1 != model.links.size()) fail(model, "links not connected to the root");
  return tree;
}

// A continuous joint becomes an ordinary revolute one; chain_link and add_motor_and_limit look at
// the URDF type again to leave out its limits. A floating joint is welded to its parent like a
// fixed one.
JointType multibody_joint_type(const UrdfModel& model, const UrdfJoint& joint) {
  switch (joint.type) {
    case UrdfJointType::Revolute:
    case UrdfJointType::Continuous: return JointType::Revolute;
    case UrdfJointType::Prismatic: return JointType::Prismatic;
    case UrdfJointType::Fixed:
    case UrdfJointType::Floating: return JointType::Fixed;
    case UrdfJointType::Planar:
    case UrdfJointType::Spherical: break;
  }
  fail(model, "joint '" + joint.name + "': planar and spherical joints are not supported");
}

void set_contact(btCollisionObject& col, const UrdfContact& contact) {
  col.setFriction(contact.lateral_friction);
  col.setRollingFriction(contact.rolling_friction);
  col.setSpinningFriction(contact.spinning_friction);
  col.setRestitution(contact.restitution);
}

// Creates the part's collider and hooks it into the multibody, with link -1 for the base. A null
// shape leaves the collider null, which is why later code tests it before use. Bullet gets a plain
// pointer; the part keeps ownership.
void make_collider(Body& body, BodyPart& part, int link, btCollisionShape* shape, bool is_static,
                   const UrdfContact& contact, const std::vector<UrdfCollision>& collisions = {}) {
  if (shape == nullptr) return;
  part.collider = std::make_unique<btMultiBodyLinkCollider>(body.multibody.get(), link);
  part.collider->setCollisionShape(shape);
  part.collider->setUserIndex2(link);
  set_contact(*part.collider, contact);
  if (is_static) {
    part.collider->setCollisionFlags(part.collider->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    part.collision_group = kStaticGroup;
    // -1 ^ 2 is -3, every bit but the static group's, so static parts with these defaults are not
    // paired with each other.
    part.collision_mask = kAllGroups ^ kStaticGroup;
  }
  for (const UrdfCollision& c : collisions) {  // the first element that names them overrides
    if (c.group || c.mask) {
      // A value that is not given keeps the one chosen above: a static part whose element names
      // only group 8 ends with group 8 and mask -3. Later elements are not looked at, even if they
      // name the other value.
      part.collision_group = c.group.value_or(part.collision_group);
      part.collision_mask = c.mask.value_or(part.collision_mask);
      break;
    }
  }
  if (link < 0) {
    body.multibody->setBaseCollider(part.collider.get());
  } else {
    body.multibody->getLink(link).m_collider = part.collider.get();
  }
}

// A joint's frame data as Bullet takes it, all in centre-of-mass frames.
struct JointFrames {
  Vec3 parent_com_to_pivot;  // joint origin in the parent COM frame
  Vec3 pivot_to_com;         // child COM seen from the joint origin, in the child COM frame
  Vec3 axis;                 // in the child COM frame
  Quat rot_parent_to_this;   // turns parent COM coordinates into child COM coordinates at q = 0
};

// URDF places joints relative to link frames, while Bullet wants offsets between centres of mass.
// Without rotations, a parent COM at x = 0.1 and a joint origin at x = 0.5 give
// parent_com_to_pivot 0.4, and a child COM at x = 0.2 gives pivot_to_com 0.2.
JointFrames joint_frames(const Eigen::Isometry3d& parent_inertial, const UrdfJoint& joint,
                         const Eigen::Isometry3d& child_inertial) {
  // P: the parent's centre of mass, J: the joint frame, L and C: the child's link frame and centre of mass.
  const Eigen::Isometry3d X_PJ = parent_inertial.inverse() * joint.origin;
  // The transpose of a rotation is its inverse, so this turns child link coordinates into child
  // COM coordinates.
  const Eigen::Matrix3d R_CL = child_inertial.linear().transpose();
  // At q = 0 the child's link frame coincides with the joint frame, so the rotation goes from
  // parent COM to joint frame to child COM.
  return {X_PJ.translation(), R_CL * child_inertial.translation(), R_CL * joint.axis,
          Quat(R_CL * X_PJ.linear().transpose())};
}

// The closing true in each call disables collision between the link and its parent. The offsets
// must stay in this order, parent COM to pivot first, since both have the same type and a swap
// would compile.
void setup_joint(btMultiBody& mb, int i, JointType type, double mass, const btVector3& inertia, int parent,
                 const JointFrames& f) {
  const btQuaternion rot = to_bt(f.rot_parent_to_this);
  const btVector3 e = to_bt(f.parent_com_to_pivot), d = to_bt(f.pivot_to_com), axis = to_bt(f.axis);
  switch (type) {
    case JointType::Revolute: mb.setupRevolute(i, mass, inertia, parent, rot, axis, e, d, true); break;
    case JointType::Prismatic: mb.setupPrismatic(i, mass, inertia, parent, rot, axis, e, d, true); break;
    default: mb.setupFixed(i, mass, inertia, parent, rot, e, d, true); break;
  }
}

// Every reported field except q_index and u_index, which count over the whole body.
JointInfo joint_info(int i, const UrdfJoint& joint, const UrdfLink& link, JointType type, const JointFrames& f,
                     int parent) {
  JointInfo info;
  const bool movable = type != JointType::Fixed;
  info.joint_index = i;
  info.joint_name = joint.name.empty() ? "not available" : joint.name;
  info.joint_type = type;
  info.flags = movable ? 1 : 0;
  info.joint_damping = joint.damping;
  info.joint_friction = joint.friction;
  info.joint_lower_limit = joint.lower;
  info.joint_upper_limit = joint.upper;
  info.joint_max_force = joint.effort;
  info.joint_max_velocity = joint.velocity;
  info.link_name = link.name;
  // A fixed joint reports a zero axis even if the URDF gives one.
  info.joint_axis = movable ? f.axis : Vec3::Zero();
  info.parent_frame_pos = f.parent_com_to_pivot;
  info.parent_frame_orn = f.rot_parent_to_this;
  info.parent_index = parent;
  return info;
}

ChainLink chain_link(const UrdfJoint& joint, JointType type, const JointFrames& f, int parent, int dof) {
  ChainLink chain;
  chain.parent = parent;
  chain.type = type;
  // The conjugate reverses the rotation: the chain stores child COM to parent COM, the opposite of
  // what Bullet and the joint info take.
  chain.zero_rotation = f.rot_parent_to_this.conjugate();
  chain.parent_com_to_pivot = f.parent_com_to_pivot;
  chain.pivot_to_com = f.pivot_to_com;
  chain.axis = f.axis;
  chain.dof = dof;
  // Fixed and continuous joints keep ChainLink's default range, so limits written on a continuous
  // joint are ignored.
  if (type != JointType::Fixed && joint.type != UrdfJointType::Continuous) {
    chain.lower = joint.lower;
    chain.upper = joint.upper;
  }
  return chain;
}

// The default velocity motor (target 0, impulse cap 1 per step) and the limit, if any.
void add_motor_and_limit(Body& body, BodyLink& link, const UrdfJoint& joint) {
  // Reads the index from the joint info, so link.joint must be filled before this call.
  const int i = link.joint.joint_index;
  link.motor = std::make_unique<btMultiBodyJointMotor>(body.multibody.get(), i, 0, 0.0, 1.0);
  link.motor->setVelocityTarget(0, 1.0);
  // A position gain of 0 means no pull towards any position: the motor only brakes the joint
  // towards zero velocity, within its impulse cap.
  link.motor->setPositionTarget(0, 0.0);
  // lower > upper, such as 0 and -1, means no limit, while equal values make a limit that holds
  // the joint in place.
  if (joint.type != UrdfJointType::Continuous && joint.lower <= joint.upper) {
    link.limit = std::make_unique<btMultiBodyJointLimitConstraint>(body.multibody.get(), i, joint.lower, joint.upper);
  }
}

// Must come after every link is set up and has its collider: finalizeMultiDof sizes the
// multibody's storage from the joints, and the frame update then moves the attached colliders to
// their first poses. No world is passed because the body is not in one yet.
void finish(Body& body) {
  body.multibody->setSleepThreshold(kSleepMotion);
  body.multibody->setSleepTimeout(kSleepSeconds);
  body.multibody->finalizeMultiDof();
  body.multibody->setHasSelfCollision(false);
  update_link_frames(body, nullptr);
}

}  // namespace

// X_WR is the world pose of the root link's frame, not of its centre of mass. Throws when the
// links form no single tree or a joint type is not supported.
std::unique_ptr<Body> build_urdf_body(const UrdfModel& model, const Eigen::Isometry3d& X_WR,
                                      bool use_fixed_base) {
  const Tree tree = link_tree(model);
  auto body = std::make_unique<Body>();
  const UrdfLink& root = model.links[tree.root];
  const double base_mass = use_fixed_base ? 0.0 : root.mass;
  // A root link without mass also makes the base fixed, even when use_fixed_base is false.
  const bool fixed = base_mass == 0;
  const std::size_t n = tree.joint_order.size();

  btCollisionShape* base_shape = build_link_shape(root.collisions, root.inertial, fixed, body->shapes);
  // The last argument lets the multibody sleep, which only a free base may do.
  body->multibody =
      std::make_unique<btMultiBody>(int(n), base_mass, link_inertia(base_shape, base_mass), fixed, !fixed);
  // Bullet tracks the base by its centre of mass, so the inertial offset is applied to the link
  // pose.
  body->multibody->setBaseWorldTransform(to_bt(X_WR * root.inertial));
  body->base.name = root.name;
  body->base.inertial = root.inertial;
  body->base.visuals = root.visuals;
  make_collider(*body, body->base, -1, base_shape, fixed, root.contact, root.collisions);

  body->links.resize(n);
  body->kinematics.links.resize(n);
  std::vector<bool> static_link(n, false);
  // The counters start at 7 and 6 for a fixed base too and advance only on movable joints. For
  // revolute, fixed, prismatic in link order, the first gets 7 and 6 and the third 8 and 7, while
  // the fixed one keeps JointInfo's defaults.
  int q_index = 7, u_index = 6;
  for (std::size_t i = 0; i < n; ++i) {
    const UrdfJoint& joint = model.joints[tree.joint_order[i]];
    const UrdfLink& link = model.links[tree.child_link[i]];
    const int parent = tree.parent_link[i];
    const JointType type = multibody_joint_type(model, joint);
    // Parents come earlier in the link order, so links[parent] already holds its inertial frame
    // here.
    const JointFrames frames =
        joint_frames(parent < 0 ? root.inertial : body->links[parent].inertial, joint, link.inertial);
    // Links welded all the way to a fixed base never move: they keep exact mesh shapes.
    static_link[i] = fixed && type == JointType::Fixed && (parent < 0 || static_link[parent]);

    btCollisionShape* shape = build_link_shape(link.collisions, link.inertial, static_link[i], body->shapes);
    setup_joint(*body->multibody, int(i), type, link.mass, link_inertia(shape, link.mass), parent, frames);

    BodyLink& out = body->links[i];
    out.name = link.name;
    out.inertial = link.inertial;
    out.visuals = link.visuals;
    make_collider(*body, out, int(i), shape, static_link[i], link.contact, link.collisions);
    out.joint = joint_info(int(i), joint, link, type, frames, parent);
    if (type != JointType::Fixed) {
      out.joint.q_index = q_index++;
      out.joint.u_index = u_index++;
      body->dof_links.push_back(int(i));
      add_motor_and_limit(*body, out, joint);
    }
    // num_dofs grows in step with dof_links, so dof_links[dof] leads back to this link. Fixed
    // joints get -1.
    const int dof = type == JointType::Fixed ? -1 : body->kinematics.num_dofs++;
    body->kinematics.links[i] = chain_link(joint, type, frames, parent, dof);
  }
  finish(*body);
  return body;
}

// The base inertial stays the identity, so X_WC places the box's centre directly. A mass of 0
// gives a fixed, static box.
std::unique_ptr<Body> build_box_body(const Vec3& half_extents, double mass, const Eigen::Isometry3d& X_WC) {
  auto body = std::make_unique<Body>();
  auto box = std::make_unique<btBoxShape>(to_bt(half_extents));
  box->setMargin(kShapeMargin);
  btCollisionShape* shape = body->shapes.keep(std::move(box));
  const bool fixed = mass == 0;
  body->multibody = std::make_unique<btMultiBody>(0, mass, link_inertia(shape, mass), fixed, !fixed);
  body->multibody->setBaseWorldTransform(to_bt(X_WC));
  body->base.name = "link0";
  VisualShape look;
  look.geometry = VisualGeometry::Box;
  // The visual takes full edge lengths: a half extent of 0.5 becomes 1.
  look.box_size = 2 * half_extents;
  look.from_collision = true;
  body->base.visuals.push_back(look);
  make_collider(*body, body->base, -1, shape, fixed, UrdfContact{});
  finish(*body);
  return body;
}

// The multibody, its colliders and its constraints are each registered separately, and
// remove_from_world has to undo each of them. A change to body.id after this does not reach the
// colliders.
void add_to_world(Body& body, btMultiBodyDynamicsWorld& world) {
  world.addMultiBody(body.multibody.get());
  auto add_part = [&](BodyPart& part) {
    if (!part.collider) return;
    part.collider->setUserIndex(body.id);
    world.addCollisionObject(part.collider.get(), part.collision_group, part.collision_mask);
  };
  add_part(body.base);
  for (BodyLink& link : body.links) {
    add_part(link);
    if (link.motor) {
      link.motor->finalizeMultiDof();  // allocates the row data that get_joint_state reads
      world.addMultiBodyConstraint(link.motor.get());
    }
    if (link.limit) world.addMultiBodyConstraint(link.limit.get());
  }
}

// Takes out constraints and colliders before the multibody they refer to. It frees nothing, as the
// Body still owns the objects.
void remove_from_world(Body& body, btMultiBodyDynamicsWorld& world) {
  for (BodyLink& link : body.links) {
    if (link.limit) world.removeMultiBodyConstraint(link.limit.get());
    if (link.motor) world.removeMultiBodyConstraint(link.motor.get());
    if (link.collider) world.removeCollisionObject(link.collider.get());
  }
  if (body.base.collider) world.removeCollisionObject(body.base.collider.get());
  world.removeMultiBody(body.multibody.get());
}

void wake(Body& body) {
  body.multibody->wakeUp();
  // The forced form also activates static colliders, which a plain activate skips.
  if (body.base.collider) body.base.collider->activate(true);
  for (BodyLink& link : body.links) {
    if (link.collider) link.collider->activate(true);
  }
}

// Recomputes the link poses from the joint state and copies them to the colliders. Pass a world
// only once the body has been added to it, since the box update relies on each collider being
// registered there.
void update_link_frames(Body& body, btMultiBodyDynamicsWorld* world) {
  btAlignedObjectArray<btQuaternion> world_to_local;
  btAlignedObjectArray<btVector3> local_origin;
  body.multibody->forwardKinematics(world_to_local, local_origin);
  body.multibody->updateCollisionObjectWorldTransforms(world_to_local, local_origin);
  if (world != nullptr) {
    // Refreshes the broadphase boxes at once, so that queries before the next step find the
    // colliders at their new places.
    if (body.base.collider) world->updateSingleAabb(body.base.collider.get());
    for (BodyLink& link : body.links) {
      if (link.collider) world->updateSingleAabb(link.collider.get());
    }
  }
  // Code that changes the joint state must clear this flag or call this function again, or readers
  // will take old poses for current ones.
  body.link_frames_current = true;
}

}  // namespace vantorel::engine
