#include "engine/body_builder.h"

#include <algorithm>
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
  std::vector<int> joint_order;       // joints in multibody link order
  std::vector<int> parent_link;       // per entry of joint_order: parent's multibody index
};

Tree link_tree(const UrdfModel& model) {
  std::unordered_map<std::string, int> link_of;
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    if (!link_of.emplace(model.links[i].name, int(i)).second) fail(model, "link '" + model.links[i].name + "' defined twice");
  }
  std::vector<std::vector<int>> children(model.links.size());
  std::vector<bool> is_child(model.links.size(), false);
  for (std::size_t j = 0; j < model.joints.size(); ++j) {
    const UrdfJoint& joint = model.joints[j];
    auto parent = link_of.find(joint.parent);
    auto child = link_of.find(joint.child);
    if (parent == link_of.end()) fail(model, "joint '" + joint.name + "' names unknown parent '" + joint.parent + "'");
    if (child == link_of.end()) fail(model, "joint '" + joint.name + "' names unknown child '" + joint.child + "'");
    if (is_child[child->second]) fail(model, "link '" + joint.child + "' has two parent joints");
    is_child[child->second] = true;
    children[parent->second].push_back(int(j));
  }
  Tree tree;
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    if (is_child[i]) continue;
    if (tree.root >= 0) fail(model, "more than one root link ('" + model.links[tree.root].name + "', '" + model.links[i].name + "')");
    tree.root = int(i);
  }
  if (tree.root < 0) fail(model, "no root link");
  // Explicit stack of (joint, parent multibody index), children pushed in reverse.
  std::vector<std::pair<int, int>> stack;
  auto push_children = [&](int link, int multibody_index) {
    for (auto it = children[link].rbegin(); it != children[link].rend(); ++it) stack.emplace_back(*it, multibody_index);
  };
  push_children(tree.root, -1);
  while (!stack.empty()) {
    auto [joint, parent] = stack.back();
    stack.pop_back();
    int index = int(tree.joint_order.size());
    tree.joint_order.push_back(joint);
    tree.parent_link.push_back(parent);
    push_children(link_of.at(model.joints[joint].child), index);
  }
  if (tree.joint_order.size() + 1 != model.links.size()) fail(model, "links not connected to the root");
  return tree;
}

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

void make_collider(Body& body, BodyPart& part, int link, btCollisionShape* shape, bool is_static,
                   const UrdfContact& contact) {
  if (shape == nullptr) return;
  part.collider = std::make_unique<btMultiBodyLinkCollider>(body.multibody.get(), link);
  part.collider->setCollisionShape(shape);
  part.collider->setUserIndex2(link);
  set_contact(*part.collider, contact);
  if (is_static) {
    part.collider->setCollisionFlags(part.collider->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    part.collision_group = kStaticGroup;
    part.collision_mask = kAllGroups ^ kStaticGroup;
  }
  if (link < 0) {
    body.multibody->setBaseCollider(part.collider.get());
  } else {
    body.multibody->getLink(link).m_collider = part.collider.get();
  }
}

void finish(Body& body) {
  body.multibody->setSleepThreshold(kSleepMotion);
  body.multibody->setSleepTimeout(kSleepSeconds);
  body.multibody->finalizeMultiDof();
  body.multibody->setHasSelfCollision(false);
  update_link_frames(body, nullptr);
}

}  // namespace

std::unique_ptr<Body> build_urdf_body(const UrdfModel& model, const Eigen::Isometry3d& root_in_world,
                                      bool use_fixed_base) {
  const Tree tree = link_tree(model);
  auto body = std::make_unique<Body>();
  const UrdfLink& root = model.links[tree.root];
  const double base_mass = use_fixed_base ? 0.0 : root.mass;
  const bool fixed = base_mass == 0;
  const std::size_t n = tree.joint_order.size();

  btCollisionShape* base_shape = build_link_shape(root.collisions, root.inertial, fixed, body->shapes);
  body->multibody =
      std::make_unique<btMultiBody>(int(n), base_mass, link_inertia(base_shape, base_mass), fixed, !fixed);
  body->multibody->setBaseName(nullptr);
  body->multibody->setBaseWorldTransform(to_bt(root_in_world * root.inertial));
  body->base.name = root.name;
  body->base.inertial = root.inertial;
  body->base.visuals = root.visuals;
  make_collider(*body, body->base, -1, base_shape, fixed, root.contact);

  body->links.resize(n);
  body->kinematics.links.resize(n);
  std::vector<bool> static_link(n, false);
  std::vector<Eigen::Isometry3d> inertial_of(n);
  int q_index = 7, u_index = 6;
  for (std::size_t i = 0; i < n; ++i) {
    const UrdfJoint& joint = model.joints[tree.joint_order[i]];
    const UrdfLink& link = *std::find_if(model.links.begin(), model.links.end(),
                                         [&](const UrdfLink& l) { return l.name == joint.child; });
    const int parent = tree.parent_link[i];
    const Eigen::Isometry3d& parent_inertial = parent < 0 ? root.inertial : inertial_of[parent];
    inertial_of[i] = link.inertial;
    const JointType type = multibody_joint_type(model, joint);
    static_link[i] = fixed && type == JointType::Fixed && (parent < 0 || static_link[parent]);

    // Joint frame in the parent COM frame, and the child's COM frame seen from its pivot.
    const Eigen::Isometry3d offset_in_parent = parent_inertial.inverse() * joint.origin;
    const Eigen::Matrix3d com_R_link = link.inertial.linear().transpose();
    const Vec3 e = offset_in_parent.translation();
    const Vec3 d = com_R_link * link.inertial.translation();
    const Vec3 axis = com_R_link * joint.axis;
    const Quat rot_parent_to_this(com_R_link * offset_in_parent.linear().transpose());

    btCollisionShape* shape = build_link_shape(link.collisions, link.inertial, static_link[i], body->shapes);
    const btVector3 inertia = link_inertia(shape, link.mass);
    btMultiBody& mb = *body->multibody;
    switch (type) {
      case JointType::Revolute:
        mb.setupRevolute(int(i), link.mass, inertia, parent, to_bt(rot_parent_to_this), to_bt(axis), to_bt(e), to_bt(d), true);
        break;
      case JointType::Prismatic:
        mb.setupPrismatic(int(i), link.mass, inertia, parent, to_bt(rot_parent_to_this), to_bt(axis), to_bt(e), to_bt(d), true);
        break;
      default:
        mb.setupFixed(int(i), link.mass, inertia, parent, to_bt(rot_parent_to_this), to_bt(e), to_bt(d), true);
        break;
    }

    BodyLink& out = body->links[i];
    out.name = link.name;
    out.inertial = link.inertial;
    out.visuals = link.visuals;
    make_collider(*body, out, int(i), shape, static_link[i], link.contact);

    const bool movable = type != JointType::Fixed;
    JointInfo& info = out.joint;
    info.joint_index = int(i);
    info.joint_name = joint.name.empty() ? "not available" : joint.name;
    info.joint_type = type;
    info.q_index = movable ? q_index++ : -1;
    info.u_index = movable ? u_index++ : -1;
    info.flags = movable ? 1 : 0;
    info.joint_damping = joint.damping;
    info.joint_friction = joint.friction;
    info.joint_lower_limit = joint.lower;
    info.joint_upper_limit = joint.upper;
    info.joint_max_force = joint.effort;
    info.joint_max_velocity = joint.velocity;
    info.link_name = link.name;
    info.joint_axis = movable ? axis : Vec3::Zero();
    info.parent_frame_pos = e;
    info.parent_frame_orn = rot_parent_to_this;
    info.parent_index = parent;

    ChainLink& chain = body->kinematics.links[i];
    chain.parent = parent;
    chain.type = type;
    chain.zero_rotation = rot_parent_to_this.conjugate();
    chain.parent_com_to_pivot = e;
    chain.pivot_to_com = d;
    chain.axis = axis;
    chain.dof = movable ? body->kinematics.num_dofs++ : -1;
    if (movable) body->dof_links.push_back(int(i));
    if (movable && joint.type != UrdfJointType::Continuous) {
      chain.lower = joint.lower;
      chain.upper = joint.upper;
    }

    if (movable) {
      out.motor = std::make_unique<btMultiBodyJointMotor>(body->multibody.get(), int(i), 0, 0.0, 1.0);
      out.motor->setVelocityTarget(0, 1.0);
      out.motor->setPositionTarget(0, 0.0);
      if (joint.type != UrdfJointType::Continuous && joint.lower <= joint.upper) {
        out.limit = std::make_unique<btMultiBodyJointLimitConstraint>(body->multibody.get(), int(i), joint.lower, joint.upper);
      }
    }
  }
  finish(*body);
  return body;
}

std::unique_ptr<Body> build_box_body(const Vec3& half_extents, double mass, const Eigen::Isometry3d& com_in_world) {
  auto body = std::make_unique<Body>();
  auto box = std::make_unique<btBoxShape>(to_bt(half_extents));
  box->setMargin(kShapeMargin);
  btCollisionShape* shape = body->shapes.keep(std::move(box));
  const bool fixed = mass == 0;
  body->multibody = std::make_unique<btMultiBody>(0, mass, link_inertia(shape, mass), fixed, !fixed);
  body->multibody->setBaseWorldTransform(to_bt(com_in_world));
  body->base.name = "link0";
  VisualShape look;
  look.geometry = VisualGeometry::Box;
  look.box_size = 2 * half_extents;
  look.from_collision = true;
  body->base.visuals.push_back(look);
  make_collider(*body, body->base, -1, shape, fixed, UrdfContact{});
  finish(*body);
  return body;
}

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
  if (body.base.collider) body.base.collider->activate(true);
  for (BodyLink& link : body.links) {
    if (link.collider) link.collider->activate(true);
  }
}

void update_link_frames(Body& body, btMultiBodyDynamicsWorld* world) {
  btAlignedObjectArray<btQuaternion> world_to_local;
  btAlignedObjectArray<btVector3> local_origin;
  body.multibody->forwardKinematics(world_to_local, local_origin);
  body.multibody->updateCollisionObjectWorldTransforms(world_to_local, local_origin);
  if (world != nullptr) {
    if (body.base.collider) world->updateSingleAabb(body.base.collider.get());
    for (BodyLink& link : body.links) {
      if (link.collider) world->updateSingleAabb(link.collider.get());
    }
  }
  body.link_frames_current = true;
}

}  // namespace vantorel::engine
