/*
 * Computes link poses from a joint vector, and from those poses the Jacobian of one link.
 * link_frames chains each joint's transform onto its parent's frame, so a parent must already be
 * filled in when its child is reached. link_jacobian walks from the link back to the base and must
 * treat axes as link_frames does, or its columns stop matching the motion.
 */
#include "engine/kinematics.h"

namespace vantorel::engine {

std::vector<Eigen::Isometry3d> link_frames(const KinematicModel& model, const Eigen::VectorXd& q) {
  std::vector<Eigen::Isometry3d> frames(model.links.size());
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    const ChainLink& l = model.links[i];
    Eigen::Matrix3d r = l.zero_rotation.toRotationMatrix();
    Vec3 pivot_to_com = l.pivot_to_com;
    if (l.type == JointType::Revolute) {
      r = r * Eigen::AngleAxisd(q[l.dof], l.axis.normalized()).toRotationMatrix();
    } else if (l.type == JointType::Prismatic) {
      // The axis is not normalised, so q = 0.5 along (0, 0, 2) moves the child by 1; the prismatic
      // Jacobian column uses the same axis length.
      pivot_to_com += q[l.dof] * l.axis;
    }
    Eigen::Isometry3d X_PC = Eigen::Isometry3d::Identity();  // the child's centre of mass in the parent's
    X_PC.linear() = r;
    X_PC.translation() = l.parent_com_to_pivot + r * pivot_to_com;
    frames[i] = l.parent < 0 ? X_PC : frames[l.parent] * X_PC;
  }
  return frames;
}

Eigen::Matrix<double, 6, Eigen::Dynamic> link_jacobian(const KinematicModel& model,
                                                       const std::vector<Eigen::Isometry3d>& frames, int link) {
  Eigen::Matrix<double, 6, Eigen::Dynamic> jac = Eigen::Matrix<double, 6, Eigen::Dynamic>::Zero(6, model.num_dofs);
  const Vec3 target = frames[link].translation();
  // Joints off this path cannot move the link, so their columns stay zero.
  for (int i = link; i >= 0; i = model.links[i].parent) {
    const ChainLink& l = model.links[i];
    if (l.dof < 0) continue;
    const Eigen::Matrix3d& r = frames[i].linear();
    if (l.type == JointType::Revolute) {
      Vec3 axis = r * l.axis.normalized();
      // Undoes the pivot_to_com offset to get back to the joint's pivot. A target 2 along x from a
      // pivot turning about z gives the linear column (0, 2, 0).
      Vec3 pivot = frames[i].translation() - r * l.pivot_to_com;
      jac.block<3, 1>(0, l.dof) = axis.cross(target - pivot);
      jac.block<3, 1>(3, l.dof) = axis;
    } else {
      jac.block<3, 1>(0, l.dof) = r * l.axis;
    }
  }
  return jac;
}

}  // namespace vantorel::engine
