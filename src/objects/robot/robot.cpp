/*
 * Sets up a robot from its record, assembles arm and tool into one loaded model and keeps the tool
 * stepping along with the robot. set_base does the assembly, also for a change of tool: it merges
 * the files, swaps the engine body, sorts the joints, fits the joint lists to them, sets the reset
 * pose and draws the axes. Each of these steps uses the body id or the joint indexes left by an
 * earlier one. An id below zero means that no model is loaded.
 */
#include "objects/robot/robot.h"

#include <stdexcept>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "objects/robot/assembly.h"
#include "scene/scene.h"

namespace vantorel {

namespace {

// The deep copy keeps later edits in place, such as the padding in fit_length, out of the record.
// A tuple comes back as a list because fit_length needs one.
Value list_key(const Value& record, const std::string& key) {
  const Value& v = record.as_record().at(key);
  if (!v.is_list() && !v.is_tuple()) {
    throw std::invalid_argument("robot record key '" + key + "' must be a list, not " + v.type_name());
  }
  return Value::list(v.deep_copy().items());
}

std::string string_key(const Value& record, const std::string& key) {
  const Value& v = record.as_record().at(key);
  if (!v.is_string()) throw std::invalid_argument("robot record key '" + key + "' must be a string");
  return v.as_string();
}

// `list` cut to `n` entries, or extended with integer zeros up to `n`.
void fit_length(Value& list, std::size_t n) {
  List& items = list.as_list();
  if (items.size() > n) items.resize(n);
  while (items.size() < n) items.emplace_back(0);
}

bool movable(engine::JointType type) {
  return type == engine::JointType::Revolute || type == engine::JointType::Prismatic ||
         type == engine::JointType::Spherical;
}

}  // namespace

Value Robot::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("reset_joint_poses")) r.set("reset_joint_poses", Value::list());
  if (!r.contains("joint_damping")) r.set("joint_damping", Value::list());
  if (!r.contains("end_effector")) r.set("end_effector", "");
  if (!r.contains("speed")) r.set("speed", 1.0);
  return record;
}

// The defaults go in before the members read the profile, so the keys they look up exist.
// current_joint_poses_ can copy reset_joint_poses_ because it is declared after it.
Robot::Robot(Scene& owner, Value record)
    : ActiveObject(owner, with_defaults(std::move(record))),
      speed_(profile().as_record().at("speed")),
      end_effector_(string_key(profile(), "end_effector")),
      joint_damping_(list_key(profile(), "joint_damping")),
      reset_joint_poses_(list_key(profile(), "reset_joint_poses")),
      current_joint_poses_(reset_joint_poses_.deep_copy()) {
  // Called for its check alone; speed_ keeps the value as it was given.
  number_of(speed_, "speed");
}

Robot::~Robot() {
  remove_lines();
  remove_model_file();
}

void Robot::remove_model_file() {
  if (model_file_.empty()) return;
  std::error_code ignored;  // a file someone else removed is gone all the same
  std::filesystem::remove(model_file_, ignored);
  model_file_.clear();
}

Value Robot::properties() const {
  Value p = ActiveObject::properties();
  Record& r = p.as_record();
  r.set("kind", kind());
  r.set("speed", speed_);
  r.set("end_effector", end_effector_);
  // The lists go out as deep copies, so that editing the answer cannot change the robot's own.
  r.set("joint_damping", joint_damping_.deep_copy());
  r.set("current_joint_poses", current_joint_poses_.deep_copy());
  r.set("reset_joint_poses", reset_joint_poses_.deep_copy());
  const ToolPose tool = tool_pose();
  r.set("end_effector_pos", list_of(tool.p_WT));
  r.set("end_effector_rot", list_of(geometry::euler_from_quat(tool.R_WT)));
  return p;
}

void Robot::set_base(const std::string& new_base) {
  store_base(new_base);
  engine::Engine& engine = scene.engine();
  std::vector<std::string> sources{robot::data_file(scene.data_dir, base()).string()};
  if (!end_effector_.empty()) sources.push_back(robot::data_file(scene.data_dir, end_effector_).string());
  robot::MergedModel model;
  load_model_files(scene, sources, [&] { model = robot::merge_robot_model(scene.data_dir, base(), end_effector_); });
  const std::string file = robot::write_merged_model(model, scene.tmp_dir).string();
  remove_model_file();
  model_file_ = file;
  // The old body goes only after the new model file is written, so a merge that throws leaves it
  // in the engine.
  if (id() >= 0 && engine.has_body(id())) engine.remove_body(id());
  // If the load below throws, the id stays negative and the checks on id() do not take the removed
  // body for a loaded one.
  set_id(-1);
  end_effector_obj_ = std::make_unique<robot::EndEffector>();  // the old tool's body is gone
  scene.log().line("robot urdf " + file);
  load_model_files(scene, sources, [&] {
    set_id(engine.load_urdf(file, vec3_of(get_pos(), "pos"), geometry::quat_from_euler(vec3_of(get_rot(), "rot")), true));
  });
  // tool_link() is the joint count minus one, which for no joints would be -1, the base.
  if (engine.get_num_joints(id()) == 0) {
    throw std::runtime_error("robot model " + file + " has no joint, so no tool link");
  }
  try {
    end_effector_obj_ = robot::make_end_effector(model.tool_kind, engine, id(), model.gears);
  } catch (const std::exception& e) {
    throw std::runtime_error("end effector " + robot::data_file(scene.data_dir, end_effector_).string() + ": " +
                             e.what());
  }
  classify_joints(model.arm_link_count);
  first_tool_link_ = model.arm_link_count;
  planned_picks_.clear();
  // Needs the joint counts from classify_joints, and has to come before set_joints, which throws
  // when the reset poses are fewer than the used joints.
  normalise_lists();
  set_joints(reset_joint_poses_);
  // The axes are drawn after set_joints so that they show the tool at the reset pose. Clearing
  // lines_ also takes away any pick axes of the old assembly.
  remove_lines();
  draw_tool_axes();
}

void Robot::set_end_effector(const std::string& tool) {
  if (id() < 0) return;
  end_effector_ = tool;
  set_base(base());
}

// Every movable joint is active; those of the arm's own links (index below the arm's link
// count) are the used joints that joint vectors address. The ground never collides with a link.
void Robot::classify_joints(int arm_link_count) {
  engine::Engine& engine = scene.engine();
  active_joint_indexes_.clear();
  used_joint_indexes_.clear();
  for (int i = 0; i < engine.get_num_joints(id()); ++i) {
    // Comes before the test for movable joints, so that links on fixed joints are filtered too.
    engine.set_collision_filter_pair(scene.plane(), id(), -1, i, false);
    if (!movable(engine.get_joint_info(id(), i).joint_type)) continue;
    active_joint_indexes_.push_back(i);
    // With 7 arm links and movable joints 0 to 5, 8 and 9, all eight are active and 0 to 5 are
    // used. The ascending loop makes the used joints the head of the active list, which solve()
    // relies on.
    if (i < arm_link_count) used_joint_indexes_.push_back(i);
  }
}

void Robot::normalise_lists() {
  // Damping has an entry per active joint, reset poses one per used joint. For six used joints,
  // four reset values gain two zeros and eight lose the last two.
  fit_length(joint_damping_, active_joint_indexes_.size());
  fit_length(reset_joint_poses_, used_joint_indexes_.size());
  for (const Value& v : joint_damping_.items()) number_of(v, "joint_damping");
  // Only the check for numbers matters here; the converted vector is dropped.
  joint_vector(reset_joint_poses_, "reset_joint_poses");
}

void Robot::remove_lines() {
  for (int line : lines_) scene.engine().remove_debug_item(line);
  lines_.clear();
}

void Robot::draw_tool_axes() {
  const ToolPose tool = tool_pose();
  const Eigen::Vector3d axes[3] = {{0.05, 0, 0}, {0, 0.05, 0}, {0, 0, 0.05}};
  const engine::Rgb colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    lines_.push_back(scene.engine().add_debug_line(tool.p_WT, tool.p_WT + tool.R_WT * axes[k], colours[k], 2, 0));
  }
}

// The front Action, then the tool's step; while the tool acts, a no-op keeps the robot busy.
void Robot::update(double dt) {
  ActiveObject::update(dt);
  end_effector_obj_->update(dt);
  if (!end_effector_obj_->idle()) actions.push_back({"end effector acting", [] {}});
}

// The motors drive the used joints back to the reset poses, which become the last commanded
// vector, so that a plan made next starts where the arm goes; the tool releases.
void Robot::restore() {
  ActiveObject::restore();
  planned_picks_.clear();
  if (id() >= 0) {
    command_joints(joint_vector(reset_joint_poses_, "reset_joint_poses"));
    current_joint_poses_ = reset_joint_poses_.deep_copy();
  }
  end_effector_obj_->do_(false);
}

ops::Member Robot::member(std::string_view member_name) {
  if (member_name == "end_effector_obj") return {end_effector_obj_.get(), {}};
  return {};
}

}  // namespace vantorel
