#pragma once
// A robot arm with an optional tool, assembled into one model: joint control, kinematics, route
// planning and the motion signals that workflows call.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "objects/active_obj.h"
#include "objects/robot/end_effectors/end_effector.h"

namespace vantorel {

// The tool pose: world position of the tool link's centre of mass and its orientation.
struct ToolPose {
  Eigen::Vector3d p_WT;
  Eigen::Quaterniond R_WT;
};

class Robot : public ActiveObject {
 public:
  // The longest route one motion may queue: 100 s of motion at 180 steps a second.
  static constexpr std::size_t max_route_points = 18'000;
  // The most steps the queue may hold at once, so that a client cannot pile up motions without end.
  static constexpr std::size_t max_queued_steps = 10 * max_route_points;
  Robot(Scene& scene, Value record);
  ~Robot() override;

  const char* kind() const override { return "Robot"; }
  Value properties() const override;
  void update(double dt) override;
  void restore() override;
  // Queued route steps, or a tool that is still acting.
  bool wants_time() const override { return ActiveObject::wants_time() || !end_effector_obj_->idle(); }
  // Assembles the arm at `base` with the present end effector and loads it (see assembly.h).
  void set_base(const std::string& base) override;
  // Reassembles with the tool at `tool` ("" for none); nothing happens before the first assembly.
  void set_end_effector(const std::string& tool);

  // --- joint control and kinematics ---
  // Ignored when `value` rounds (half to even) to 0.
  void set_speed(const Value& value);
  Value get_joints() const;
  // Puts the used joints at once at the first values of `joint_poses` and holds them there.
  void set_joints(const Value& joint_poses);
  void set_end_effector_pose(const Value& pose);
  Value get_end_effector_pose() const;
  // The tool pose that set_joints(joint_poses) would give, without moving the robot.
  Value end_pose_from_joint_poses(const Value& joint_poses) const;
  // A route of 180 joint vectors towards the target: joint interpolation ("joint") or a
  // straight tool line (any other mode).
  Value plan(const Value& target_pos, const Value& target_rot, const std::string& mode = "joint") const;

  // --- motion signals: what workflow nodes call; each takes any arguments ---
  // At most this many settle tests follow a route (three seconds of a tool that never comes to
  // rest); then the signal's result is ("failed",).
  static constexpr int settle_tests = 540;
  // A route to the keyword `point` (a Pose6) or `joints`, then a settle test; `home` homes instead.
  void signal_move(const ops::Arguments& a);
  // A route to the base pose (the first positional value, the tool pose, or the following node's
  // target) plus the offset `point`.
  void signal_move_relatively(const ops::Arguments& a);
  // A route to the pick pose (the first positional value or the detection plugin's pose).
  void signal_pick_move(const ops::Arguments& a);
  // Chooses a workpiece and a pick pose and hands on the planned route without moving. Opt-in
  // keywords: `clearance` (true: the grasp whose tool overlaps other bodies least, see
  // robot_pick_plan.cpp) and `attempts` (how many picks one workpiece may be given).
  void signal_pick_plan(const ops::Arguments& a);
  // Back to the reset poses at the robot's speed.
  void signal_home();
  void signal_do(const ops::Arguments& a);

  // The route of plan(): joint interpolation when `joint_mode`, else a straight tool line.
  std::vector<std::vector<double>> plan_route(const Eigen::Vector3d& p_WT, const Eigen::Vector3d& euler,
                                              bool joint_mode) const;
  ToolPose tool_pose() const;
  int tool_link() const;
  std::size_t used_count() const { return used_joint_indexes_.size(); }
  // The first used_count() values of `v` as numbers; throws when `v` has fewer.
  std::vector<double> joint_vector(const Value& v, const std::string& what) const;

  const ops::OperationTable& operations() const override;
  ops::Member member(std::string_view name) override;

  const Value& reset_joint_poses() const { return reset_joint_poses_; }
  // Engine joint indexes of the movable joints, and of those the arm drives (the tool's own
  // joints are left out).
  const std::vector<int>& active_joint_indexes() const { return active_joint_indexes_; }
  const std::vector<int>& used_joint_indexes() const { return used_joint_indexes_; }
  // Debug line ids of the tool's and the pick pose's axes.
  const std::vector<int>& lines() const { return lines_; }
  // The tool the model was built with; a plain EndEffector when it has none.
  robot::EndEffector& end_effector_obj() { return *end_effector_obj_; }
  const robot::EndEffector& end_effector_obj() const { return *end_effector_obj_; }

 private:
  std::unique_ptr<robot::EndEffector> end_effector_obj_ = std::make_unique<robot::EndEffector>();
  Value speed_;
  std::string end_effector_;
  Value joint_damping_;
  Value reset_joint_poses_;
  Value current_joint_poses_;
  std::vector<int> active_joint_indexes_;
  std::vector<int> used_joint_indexes_;
  std::vector<int> lines_;
  struct Grasp;
  std::optional<Grasp> highest_grasp(const Value& entries, const Value& pick_poses, int attempts);
  std::optional<Grasp> roomiest_grasp(const Value& entries, const Value& pick_poses, int attempts);
  int attempts_at(const Eigen::Vector3d& p_WW) const;
  int first_tool_link_ = 0;                      // the tool's links follow the arm's
  std::vector<Eigen::Vector3d> planned_picks_;  // the workpiece position of every pick planned since the last restore
  // The merged model file of the present assembly, in the scene's temporary directory.
  std::filesystem::path model_file_;
  static Value with_defaults(Value record);
  static std::vector<ops::Operation> signal_operations();
  void queue_route(const std::vector<std::vector<double>>& route);
  void queue_settle_test(double previous_distance, const Value* pickup, int tests_left = settle_tests);
  void zero_speed_reply(const Value* pickup, Value pose);
  void draw_pick_axes(const Eigen::Vector3d& p_WP, const Eigen::Matrix3d& R_WP);
  Value next_node(const ops::Arguments& a) const;
  Value next_node_base(const ops::Arguments& a);
  void classify_joints(int arm_link_count);
  void normalise_lists();
  void command_joints(const std::vector<double>& targets);
  void remove_lines();
  void remove_model_file();
  void draw_tool_axes();
  // One solve for the tool pose, starting from `start` (or the present joints when empty).
  std::vector<double> solve(const Eigen::Vector3d& p_WT, const Eigen::Quaterniond& R_WT,
                            const std::vector<double>& start = {}) const;
};

}  // namespace vantorel
