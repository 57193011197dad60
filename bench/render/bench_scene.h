/*
 * Builds the whole scene in the constructor and afterwards changes only poses. Each body is a list
 * of shapes kept in a deque plus an instance that points at that list, so the WorkCell must
 * outlive any use of its instances. The constructor notes which range of instances forms the arm,
 * and turn_arm later moves just that range. Pose changes add up from call to call.
 */
#pragma once
// A work cell built by hand from the data directory's meshes: ground, table, tray, a six-joint arm
// and small parts, as the renderer sees them.
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "engine/visual_shape.h"

namespace vantorel::bench {

class WorkCell {
 public:
  // The ground, when present, is added first and is therefore instance 0, which lets a caller pick
  // it out by position. ground_texture has no effect when ground is false.
  explicit WorkCell(int parts, bool ground = true, bool ground_texture = true) {
    using engine::VisualGeometry;
    const std::string data = VANTOREL_DATA;
    if (ground && ground_texture) {
      add({mesh(data + "/stock/plane.obj", {1, 1, 1, 1}, data + "/stock/checker_blue.png")}, at(0, 0, 0));
    } else if (ground) {  // the same square, untextured
      engine::VisualShape plane;
      plane.geometry = engine::VisualGeometry::Plane;
      add({plane}, at(0, 0, 0));
    }
    add({mesh(data + "/stock/table/meshes/table_top.obj", {0.76f, 0.62f, 0.45f, 1}),
         mesh(data + "/stock/table/meshes/table_frame.obj", {0.3f, 0.31f, 0.33f, 1})},
        at(0, 0, 0));
    add({mesh(data + "/stock/tray/meshes/tray.obj", {0.2f, 0.45f, 0.75f, 1})}, at(0.25, 0.1, 0.75));
    const char* links[][2] = {{"base", nullptr},          {"shoulder", "shoulder_caps"}, {"upper_arm", "upper_arm_caps"},
                              {"forearm", "forearm_caps"}, {"wrist_1", "wrist_1_caps"},    {"wrist_2", "wrist_2_caps"},
                              {"wrist_3", nullptr}};
    Eigen::Isometry3d link = at(-0.4, 0, 0.75);
    arm_begin_ = instances_.size();
    for (const auto& names : links) {
      std::vector<engine::VisualShape> shapes{mesh(data + "/robots/cobot6/meshes/" + names[0] + ".obj", {0.8f, 0.8f, 0.82f, 1})};
      if (names[1] != nullptr)
        shapes.push_back(mesh(data + "/robots/cobot6/meshes/" + names[1] + ".obj", {0.2f, 0.3f, 0.6f, 1}));
      add(std::move(shapes), link);
      // Multiplying on the right steps along the link's own tilted axes, so the tilt grows by 0.4
      // rad per link: the second link sits at (-0.35, 0, 0.87) tilted 0.4, the third is tilted
      // 0.8.
      link = link * at(0.05, 0, 0.12) * Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY());
    }
    arm_end_ = instances_.size();
    // Rows of eight, 3.5 cm apart: part 10 lands in column 2, row 1, at x = 0.17, y = -0.065,
    // turned by 3 rad.
    for (int i = 0; i < parts; ++i)
      add({mesh(data + "/workpieces/lego/lego.obj", {0.85f, 0.1f, 0.08f, 1})},
          at(0.1 + 0.035 * (i % 8), -0.1 + 0.035 * (i / 8), 0.76) * Eigen::AngleAxisd(0.3 * i, Eigen::Vector3d::UnitZ()));
  }

  const std::vector<engine::VisualInstance>& instances() const { return instances_; }

  // Turns the arm about its base axis, as a moving robot does between images.
  void turn_arm(double angle) {
    const Eigen::Isometry3d base = instances_[arm_begin_].X_WL;
    // Going into the base frame, turning there and coming back leaves the base origin in place and
    // the links' relative poses unchanged.
    const Eigen::Isometry3d turn = base * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()) * base.inverse();
    for (std::size_t i = arm_begin_; i < arm_end_; ++i) instances_[i].X_WL = turn * instances_[i].X_WL;
  }
  // Shifts every body a little, so that nothing counts as unmoved.
  void shift_all(double dx) {
    for (auto& i : instances_) i.X_WL.translation().x() += dx;
  }

 private:
  static Eigen::Isometry3d at(double x, double y, double z) {
    return Eigen::Isometry3d(Eigen::Translation3d(x, y, z));
  }
  static engine::VisualShape mesh(const std::string& path, std::array<float, 4> rgba, std::string texture = {}) {
    engine::VisualShape s;
    s.geometry = engine::VisualGeometry::Mesh;
    s.mesh_path = path;
    s.rgba = rgba;
    s.has_material = true;
    s.texture_path = std::move(texture);
    return s;
  }
  void add(std::vector<engine::VisualShape> shapes, const Eigen::Isometry3d& pose) {
    shapes_.push_back(std::move(shapes));
    engine::VisualInstance i;
    i.body_id = int(instances_.size());
    i.X_WL = pose;
    i.shapes = &shapes_.back();
    instances_.push_back(i);
  }

  // push_back on a deque leaves references to existing elements valid; a vector could reallocate
  // and leave the instances' shape pointers dangling.
  std::deque<std::vector<engine::VisualShape>> shapes_;  // stable addresses
  std::vector<engine::VisualInstance> instances_;
  std::size_t arm_begin_ = 0, arm_end_ = 0;
};

}  // namespace vantorel::bench
