#pragma once
// Route planning for a robot: joint interpolation and straight tool lines.
#include <functional>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::robot {

using JointVector = std::vector<double>;
using Route = std::vector<JointVector>;

// Points t = n/N for n = 0 .. N-1 of the way from `from` to `to`, entry by entry (the target
// itself is not among them).
Route interpolate_joints(const JointVector& from, const JointVector& to, int points);

struct ToolTarget {
  Eigen::Vector3d p_WT;
  Eigen::Quaterniond R_WT;
};

// The tool poses of a straight line from `start` to `target` at t = n/N, n = 0 .. N-1: positions
// on the segment, orientations normalised linear blends of the quaternions (the shorter way),
// or the start orientation throughout when the two are about a half turn apart (|dot| < 1e-05).
std::vector<ToolTarget> straight_line(const ToolTarget& start, const ToolTarget& target, int points);

// Solves every pose in order, each solve starting from the answer of the one before, so that the
// route stays on one solution branch. `solve(pose, seed)` answers every degree of freedom;
// `seed` is empty for the first pose. Route points keep the first `used` values.
Route solve_along(const std::vector<ToolTarget>& poses, std::size_t used,
                  const std::function<JointVector(const ToolTarget&, const JointVector&)>& solve);

}  // namespace vantorel::robot
