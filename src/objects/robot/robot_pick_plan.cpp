// Pick planning: which recognised workpiece to take and with which of the candidate pick poses.
// The plan hands on a route to the pick pose; it does not move the robot.
//
// The default choice takes the highest workpiece (100 z - distance from the tool) and its pick
// pose whose approach axis is closest to the world's up axis. With `clearance` the plan looks at
// the room around each grasp instead: every candidate pose, also turned a quarter turn about its
// approach axis, puts the tool's volumes (robot/grasp_room.h) where the tool will stand when it
// grips, and the grasp whose volumes reach least into other bodies (neighbours, tray walls) wins.
// Grasps approached within 10 degrees of vertical come before steeper ones, so a flat workpiece
// is taken before a leaning one; among equal room the default order decides.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/robot/grasp_room.h"
#include "objects/robot/planning.h"
#include "objects/robot/pose6.h"
#include "objects/robot/robot.h"
#include "objects/robot/signal_arguments.h"
#include "scene/scene.h"
#include "value/literal_writer.h"

namespace vantorel {

using robot::keyword;
using robot::truthy;

struct Robot::Grasp {
  Eigen::Vector3d p_WW;  // the workpiece
  Eigen::Matrix3d R_WW;
  Eigen::Vector3d p_WP;  // the pick pose
  Eigen::Matrix3d R_WP;
};

namespace {

// Workpieces within this distance of an earlier pick's workpiece count as the same one.
constexpr double kSamePlace = 0.005;
// Approaches closer than this to vertical count as vertical.
const double kUprightCos = std::cos(10 * M_PI / 180);
// The grasp's volumes stand this far back along the approach axis, clear of the floor under the
// workpiece that the fingertips nearly touch.
constexpr double kFloorClearance = 0.003;

struct Workpiece {
  Eigen::Vector3d p_WW;
  Eigen::Matrix3d R_WW;
};

struct PickPose {
  Eigen::Vector3d c;
  Eigen::Matrix3d R_c;
};

std::vector<Workpiece> workpieces_of(const Value& entries) {
  std::vector<Workpiece> out;
  for (const Value& entry : entries.items()) {
    if ((!entry.is_list() && !entry.is_tuple()) || entry.items().size() < 2) {
      throw std::invalid_argument("a recognised workpiece is (position, euler angles, mesh)");
    }
    out.push_back({vec3_of(entry.items()[0], "workpiece position"),
                   geometry::matrix_from_euler(vec3_of(entry.items()[1], "workpiece rotation"))});
  }
  return out;
}

std::vector<PickPose> pick_poses_of(const Value& pick_poses) {
  std::vector<PickPose> out;
  for (const Value& candidate : pick_poses.items()) {
    out.push_back({vec3_of(record_entry(candidate, "pos", "a pick pose"), "pick pose pos"),
                   geometry::matrix_from_euler(vec3_of(record_entry(candidate, "rot", "a pick pose"), "pick pose rot"))});
  }
  return out;
}

int attempts_of(const ops::Arguments& a) {
  const Value* v = keyword(a, "attempts");
  if (!v) return 0;
  if (!v->is_int() || v->as_int() < 1) {
    throw std::invalid_argument("signal_pick_plan: 'attempts' must be a whole number of at least 1, not " +
                                to_literal(*v));
  }
  return int(v->as_int());
}

Eigen::Matrix3d turned(const Eigen::Matrix3d& R, double angle) {
  return R * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

}  // namespace

int Robot::attempts_at(const Eigen::Vector3d& p_WW) const {
  int n = 0;
  for (const Eigen::Vector3d& p : planned_picks_) n += (p - p_WW).norm() < kSamePlace ? 1 : 0;
  return n;
}

std::optional<Robot::Grasp> Robot::highest_grasp(const Value& entries, const Value& pick_poses, int attempts) {
  const Eigen::Vector3d p_WT = scene.engine().get_link_state(id(), tool_link()).link_world_position;
  std::optional<Workpiece> chosen;
  double best = -INFINITY;
  for (const Workpiece& w : workpieces_of(entries)) {
    if (attempts > 0 && attempts_at(w.p_WW) >= attempts) continue;
    const double score = 100 * w.p_WW.z() - (w.p_WW - p_WT).norm();
    if (score > best) best = score, chosen = w;
  }
  if (!chosen) return std::nullopt;
  Grasp g{chosen->p_WW, chosen->R_WW, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity()};
  best = -INFINITY;
  for (const PickPose& c : pick_poses_of(pick_poses)) {
    const double score = (chosen->R_WW * c.R_c * Eigen::Vector3d::UnitZ()).z();
    if (score > best) {
      best = score;
      g.p_WP = chosen->p_WW + chosen->R_WW * c.c;
      g.R_WP = chosen->R_WW * c.R_c;
    }
  }
  return g;
}

std::optional<Robot::Grasp> Robot::roomiest_grasp(const Value& entries, const Value& pick_poses, int attempts) {
  const engine::Engine& engine = scene.engine();
  const Eigen::Vector3d p_WT = engine.get_link_state(id(), tool_link()).link_world_position;
  const std::vector<engine::OrientedBox> volumes = robot::tool_volumes(engine, id(), first_tool_link_, tool_link());
  const std::vector<PickPose> candidates = pick_poses_of(pick_poses);
  // Smaller is better: steep approach, overlap in whole millimetres, -(workpiece score), -(uprightness).
  using Key = std::tuple<bool, long, double, double>;
  std::optional<Key> best;
  std::optional<Grasp> chosen;
  for (const Workpiece& w : workpieces_of(entries)) {
    if (attempts > 0 && attempts_at(w.p_WW) >= attempts) continue;
    const double piece_score = 100 * w.p_WW.z() - (w.p_WW - p_WT).norm();
    auto ignored = [&](int body) {
      return body == id() ||
             (engine.has_body(body) && (engine.get_base_position_and_orientation(body).position - w.p_WW).norm() < kSamePlace);
    };
    for (const PickPose& c : candidates) {
      for (double turn : {0.0, M_PI / 2}) {
        const Eigen::Matrix3d R_WP = turned(w.R_WW * c.R_c, turn);
        const Eigen::Vector3d approach = R_WP.col(2);
        const Eigen::Vector3d offset = w.R_WW * c.c;
        Eigen::Isometry3d X_WG = Eigen::Isometry3d::Identity();  // the tool where it grips
        X_WG.linear() = R_WP;
        X_WG.translation() = w.p_WW + offset - approach * (approach.dot(offset) - kFloorClearance);
        const double depth = robot::overlap_depth(engine, volumes, X_WG, ignored);
        const Key key{approach.z() < kUprightCos, std::lround(depth * 1000), -piece_score, -approach.z()};
        if (!best || key < *best) {
          best = key;
          chosen = Grasp{w.p_WW, w.R_WW, w.p_WW + offset, R_WP};
        }
      }
    }
  }
  return chosen;
}

void Robot::signal_pick_plan(const ops::Arguments& a) {
  if (a.positional.size() != 1) {
    throw std::invalid_argument("signal_pick_plan takes exactly one positional value, " +
                                std::to_string(a.positional.size()) + " given");
  }
  const Value& entries = a.positional[0];
  if ((!entries.is_list() && !entries.is_tuple()) || entries.items().empty()) {
    throw std::invalid_argument("signal_pick_plan needs a non-empty list of recognised workpieces");
  }
  const Value* pick_poses = keyword(a, "pick_poses");
  if (!pick_poses || (!pick_poses->is_list() && !pick_poses->is_tuple()) || pick_poses->items().empty()) {
    throw std::invalid_argument("signal_pick_plan needs a non-empty list 'pick_poses'");
  }
  const int attempts = attempts_of(a);
  const Value* clearance = keyword(a, "clearance");
  const std::optional<Grasp> grasp = clearance && truthy(*clearance) ? roomiest_grasp(entries, *pick_poses, attempts)
                                                                     : highest_grasp(entries, *pick_poses, attempts);
  if (!grasp) {  // every workpiece has had its attempts
    actions.push_back({"pick plan", [this] { set_result(Value::tuple({Value("failed")})); }});
    return;
  }
  for (const PickPose& c : pick_poses_of(*pick_poses)) {
    scene.engine().add_debug_line(grasp->p_WW + grasp->R_WW * c.c,
                                  grasp->p_WW + grasp->R_WW * (c.c + c.R_c * Eigen::Vector3d(0, 0, 0.1)), {0, 0, 1}, 5, 5);
  }
  planned_picks_.push_back(grasp->p_WW);
  const Value route = robot::route_value(plan_route(grasp->p_WP, geometry::euler_from_matrix(grasp->R_WP), true));
  actions.push_back({"pick plan", [this, route] { set_result(Value::tuple({Value(), route, Value()})); }});
}

}  // namespace vantorel
