#include "engine/inverse_kinematics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantorel::engine {
namespace {

using Vec6 = Eigen::Matrix<double, 6, 1>;

// Position error, then the rotation vector that turns the present orientation into the target.
Vec6 pose_error(const Eigen::Isometry3d& now, const Eigen::Isometry3d& target) {
  Vec6 e;
  e.head<3>() = target.translation() - now.translation();
  Eigen::AngleAxisd turn(Eigen::Matrix3d(target.linear() * now.linear().transpose()));
  e.tail<3>() = turn.axis() * turn.angle();
  return e;
}

void clamp_to_limits(const KinematicModel& model, Eigen::VectorXd& q) {
  for (const ChainLink& l : model.links) {
    if (l.dof >= 0 && l.lower <= l.upper) q[l.dof] = std::clamp(q[l.dof], l.lower, l.upper);
  }
}

class Solver {
 public:
  explicit Solver(const IkProblem& p) : p_(p), rows_(p.use_orientation ? 6 : 3) {}

  Eigen::VectorXd run() {
    Eigen::VectorXd q = p_.start;
    clamp_to_limits(*p_.model, q);
    Vec6 e = error_at(q);
    double cost = task(e).squaredNorm();
    double lambda = 1e-3;  // Levenberg-Marquardt damping, adapted to progress
    for (int it = 0; it < p_.max_iterations && !converged(e); ++it) {
      Eigen::VectorXd candidate = step(q, e, lambda);
      Vec6 e_new = error_at(candidate);
      double cost_new = task(e_new).squaredNorm();
      if (cost_new < cost || (rest_pull_ && cost_new <= cost * 1.0001 + 1e-14)) {
        q = candidate;
        e = e_new;
        cost = cost_new;
        lambda = std::max(lambda * 0.3, 1e-9);
      } else {
        lambda = std::min(lambda * 10, 1e3);
      }
    }
    return q;
  }

 private:
  // The error rows that the solve uses: position, and orientation when asked for.
  Eigen::VectorXd task(const Vec6& e) const {
    return rows_ == 6 ? Eigen::VectorXd(e) : Eigen::VectorXd(e.head<3>());
  }

  Vec6 error_at(const Eigen::VectorXd& q) {
    frames_ = link_frames(*p_.model, q);
    frames_q_ = q;
    return pose_error(frames_[p_.end_link], p_.target);
  }

  bool converged(const Vec6& e) const {
    return e.head<3>().norm() <= p_.position_tolerance &&
           (!p_.use_orientation || e.tail<3>().norm() <= p_.orientation_tolerance);
  }

  // One damped step from q (frames_ must hold q's frames when the last error_at was for q).
  Eigen::VectorXd step(const Eigen::VectorXd& q, const Vec6& e, double lambda) {
    if (frames_q_ != q) frames_ = link_frames(*p_.model, q);
    frames_q_ = q;
    const Eigen::MatrixXd jac = link_jacobian(*p_.model, frames_, p_.end_link).topRows(rows_);
    const Eigen::MatrixXd jjt = jac * jac.transpose();
    Eigen::MatrixXd a = jjt;
    a.diagonal().array() += lambda;
    Eigen::LDLT<Eigen::MatrixXd> solve(a);
    Eigen::VectorXd dq = jac.transpose() * solve.solve(task(e));
    rest_pull_ = !p_.rest_poses.empty();
    if (rest_pull_) {
      // Preference for the rest poses, projected out of the task directions. The projection uses
      // no task damping: a damped one would let the pull leak into the task, and a solve that
      // starts close to its target would stall there with the damping growing.
      Eigen::VectorXd pull = Eigen::VectorXd::Zero(q.size());
      for (std::size_t i = 0; i < p_.rest_poses.size() && i < std::size_t(q.size()); ++i) {
        pull[i] = 0.1 * (p_.rest_poses[i] - q[i]);
      }
      Eigen::MatrixXd exact = jjt;
      exact.diagonal().array() += 1e-12;
      dq += pull - jac.transpose() * Eigen::LDLT<Eigen::MatrixXd>(exact).solve(jac * pull);
    }
    double biggest = dq.cwiseAbs().maxCoeff();
    constexpr double kMaxStep = std::numbers::pi / 4;
    if (biggest > kMaxStep) dq *= kMaxStep / biggest;
    Eigen::VectorXd next = q + dq;
    clamp_to_limits(*p_.model, next);
    return next;
  }

  const IkProblem& p_;
  const int rows_;
  std::vector<Eigen::Isometry3d> frames_;
  Eigen::VectorXd frames_q_;
  bool rest_pull_ = false;
};

}  // namespace

Eigen::VectorXd solve_ik(const IkProblem& problem) { return Solver(problem).run(); }

}  // namespace vantorel::engine
