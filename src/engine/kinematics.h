#pragma once
// Forward kinematics and Jacobians of a multibody from its joint frame data, in the
// base's centre-of-mass frame. Pure Eigen: inverse kinematics runs on this model and
// never touches the simulated body.
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "engine/engine_types.h"

namespace vantorel::engine {

struct ChainLink {
  int parent = -1;  // -1: the base
  JointType type = JointType::Fixed;
  Quat zero_rotation = Quat::Identity();  // child COM frame in the parent COM frame at q = 0
  Vec3 parent_com_to_pivot = Vec3::Zero();  // in the parent COM frame
  Vec3 pivot_to_com = Vec3::Zero();         // in the child COM frame
  Vec3 axis = Vec3::UnitZ();                // in the child COM frame
  int dof = -1;                             // index into the joint vector, -1 for fixed joints
  double lower = 0, upper = -1;             // lower > upper: unlimited
};

struct KinematicModel {
  std::vector<ChainLink> links;  // parents come before children
  int num_dofs = 0;
};

// COM frames of every link, relative to the base COM frame, for joint vector q.
std::vector<Eigen::Isometry3d> link_frames(const KinematicModel& model, const Eigen::VectorXd& q);

// 6 x num_dofs Jacobian (linear rows first, then angular) of the COM frame of `link`,
// relative to the base COM frame, from frames computed by link_frames for the same q.
Eigen::Matrix<double, 6, Eigen::Dynamic> link_jacobian(const KinematicModel& model,
                                                       const std::vector<Eigen::Isometry3d>& frames, int link);

}  // namespace vantorel::engine
