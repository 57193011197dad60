#pragma once
// Damped least squares inverse kinematics on a KinematicModel.
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/kinematics.h"

namespace vantorel::engine {

struct IkProblem {
  const KinematicModel* model = nullptr;
  int end_link = 0;
  Eigen::Isometry3d target = Eigen::Isometry3d::Identity();  // end link COM frame, in the base COM frame
  bool use_orientation = false;
  Eigen::VectorXd start;                 // one value per degree of freedom
  std::vector<double> rest_poses;        // preferred values for the first rest_poses.size() dofs
  int max_iterations = 20;
  double position_tolerance = 1e-5;
  double orientation_tolerance = 1e-4;
};

// Answers the joint vector reached: within the limits, converged or after max_iterations.
Eigen::VectorXd solve_ik(const IkProblem& problem);

}  // namespace vantorel::engine
