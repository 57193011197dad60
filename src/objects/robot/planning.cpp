/*
 * Turns a start and a goal into evenly spaced route points. Joint routes come straight from
 * interpolate_joints, while a tool line goes through straight_line and then solve_along, which
 * gets the joints from the caller's solver. No state is kept between calls.
 */
#include "objects/robot/planning.h"

#include <cmath>

namespace vantorel::robot {

Route interpolate_joints(const JointVector& from, const JointVector& to, int points) {
  Route route;
  route.reserve(std::size_t(std::max(points, 0)));
  for (int n = 0; n < points; ++n) {
    // Four points give t = 0, 0.25, 0.5 and 0.75; a count of zero or less never gets here.
    const double t = double(n) / points;
    JointVector v(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) v[i] = from[i] + t * (to.at(i) - from[i]);
    route.push_back(std::move(v));
  }
  return route;
}

std::vector<ToolTarget> straight_line(const ToolTarget& start, const ToolTarget& target, int points) {
  const Eigen::Vector4d q0 = start.R_WT.coeffs();
  Eigen::Vector4d qT = target.R_WT.coeffs();
  const double d = q0.dot(qT);
  const bool keep_orientation = std::abs(d) < 1e-05;
  // q and -q are the same rotation. With the dot product no longer negative, a blend of unit
  // quaternions keeps a length of at least about 0.7, so dividing by its norm is sound.
  if (d < 0) qT = -qT;
  std::vector<ToolTarget> poses;
  poses.reserve(std::size_t(std::max(points, 0)));
  for (int n = 0; n < points; ++n) {
    const double t = double(n) / points;
    ToolTarget pose{start.p_WT + t * (target.p_WT - start.p_WT), start.R_WT};
    if (!keep_orientation) {
      const Eigen::Vector4d blend = (1 - t) * q0 + t * qT;
      pose.R_WT.coeffs() = blend / blend.norm();
    }
    poses.push_back(pose);
  }
  return poses;
}

Route solve_along(const std::vector<ToolTarget>& poses, std::size_t used,
                  const std::function<JointVector(const ToolTarget&, const JointVector&)>& solve) {
  Route route;
  route.reserve(poses.size());
  JointVector seed;
  for (const ToolTarget& pose : poses) {
    seed = solve(pose, seed);
    route.emplace_back(seed.begin(), seed.begin() + std::ptrdiff_t(std::min(used, seed.size())));
  }
  return route;
}

}  // namespace vantorel::robot
