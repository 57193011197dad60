/*
 * Describes the space a tool occupies as boxes and measures how far other bodies reach into it at
 * a given pose. tool_volumes expresses the boxes relative to the tool link, so one result can be
 * tried at many poses; overlap_depth moves them to each pose and queries the engine.
 */
#include "objects/robot/grasp_room.h"

#include <algorithm>

#include "engine/engine.h"

namespace vantorel::robot {
namespace {

Eigen::Isometry3d com_frame(const engine::Engine& engine, int body, int link) {
  const engine::LinkState s = engine.get_link_state(body, link);
  Eigen::Isometry3d X = Eigen::Isometry3d::Identity();
  X.linear() = s.link_world_orientation.toRotationMatrix();
  X.translation() = s.link_world_position;
  return X;
}

engine::OrientedBox moved(const Eigen::Isometry3d& X, const engine::OrientedBox& box) {
  return {X * box.centre, Eigen::Quaterniond(X.linear()) * box.orientation, box.half_extents};
}

// The corners of a box, in the frame the box is placed in.
std::vector<Eigen::Vector3d> corners(const engine::OrientedBox& box) {
  std::vector<Eigen::Vector3d> out;
  for (int i = 0; i < 8; ++i) {
    // Each bit of i picks the side on one axis: i = 5 has bits 0 and 2 set and gives the signs (1,
    // -1, 1).
    const Eigen::Vector3d sign((i & 1) ? 1 : -1, (i & 2) ? 1 : -1, (i & 4) ? 1 : -1);
    out.push_back(box.centre + box.orientation * sign.cwiseProduct(box.half_extents));
  }
  return out;
}

}  // namespace

std::vector<engine::OrientedBox> tool_volumes(const engine::Engine& engine, int body, int first_tool_link,
                                              int tool_link) {
  // Maps world coordinates into the tool link's frame; multiplied by a link's world frame, it
  // places that link relative to the tool.
  const Eigen::Isometry3d X_TW = com_frame(engine, body, tool_link).inverse();
  std::vector<engine::OrientedBox> volumes;
  // Starts out empty, and stays so if no movable link has a box, in which case no joint volume is
  // added below.
  Eigen::AlignedBox3d moving;
  for (int link = first_tool_link; link <= tool_link; ++link) {
    const Eigen::Isometry3d X_TL = X_TW * com_frame(engine, body, link);
    const engine::JointType type = engine.get_joint_info(body, link).joint_type;
    const bool movable = type == engine::JointType::Prismatic || type == engine::JointType::Revolute;
    for (const engine::OrientedBox& box : engine.get_collision_boxes(body, link)) {
      volumes.push_back(moved(X_TL, box));
      if (movable) {
        for (const Eigen::Vector3d& c : corners(volumes.back())) moving.extend(c);
      }
    }
  }
  // One further box, aligned with the tool frame, encloses the boxes of all movable links. It also
  // covers the gap between them, so a body there counts even if it touches no finger.
  if (!moving.isEmpty()) volumes.push_back({moving.center(), Eigen::Quaterniond::Identity(), moving.sizes() / 2});
  return volumes;
}

double overlap_depth(const engine::Engine& engine, const std::vector<engine::OrientedBox>& volumes,
                     const Eigen::Isometry3d& X_WT, const std::function<bool(int body)>& ignored) {
  double sum = 0;
  for (const engine::OrientedBox& volume : volumes) {
    for (const engine::BoxOverlap& o : engine.box_overlaps(moved(X_WT, volume))) {
      // Depths add up per volume, so a body that meets two volumes by 0.01 and 0.02 contributes
      // 0.03.
      if (!ignored(o.body_id)) sum += o.depth;
    }
  }
  return sum;
}

}  // namespace vantorel::robot
