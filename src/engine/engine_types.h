#pragma once
// Plain result and argument types of the engine's operations, named by their fields.
// Poses travel as a position and an (x, y, z, w) quaternion; link -1 is a body's base.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::engine {

using Vec3 = Eigen::Vector3d;
using Quat = Eigen::Quaterniond;

// Values of the connection's option text ("--width=W --height=H --headless").
struct EngineOptions {
  int width = 1024;
  int height = 768;
  bool headless = false;
};

// Each field is applied only when set.
struct PhysicsParameters {
  std::optional<double> fixed_time_step;
  std::optional<int> num_sub_steps;
  std::optional<int> num_solver_iterations;
  std::optional<double> erp;           // joints and other non-contact constraints
  std::optional<double> contact_erp;   // contacts
  std::optional<double> friction_erp;  // friction anchors
  // The largest speed (m/s) at which contact error reduction may push overlapping bodies apart;
  // 0 for no bound. The multibody solver has no split impulse: without a bound, an overlap of d
  // leaves as a speed of contact_erp * d / dt.
  std::optional<double> max_contact_correction_speed;
};

enum class JointType { Revolute = 0, Prismatic = 1, Spherical = 2, Planar = 3, Fixed = 4 };

struct JointInfo {
  int joint_index = 0;
  std::string joint_name;
  JointType joint_type = JointType::Fixed;
  int q_index = -1;
  int u_index = -1;
  int flags = 0;  // 1: the joint has a motor
  double joint_damping = 0;
  double joint_friction = 0;
  double joint_lower_limit = 0;
  double joint_upper_limit = -1;
  double joint_max_force = 0;
  double joint_max_velocity = 0;
  std::string link_name;
  Vec3 joint_axis = Vec3::Zero();        // in the child's centre-of-mass frame
  Vec3 parent_frame_pos = Vec3::Zero();  // joint origin in the parent's centre-of-mass frame
  Quat parent_frame_orn = Quat::Identity();  // rotation from the parent frame to the joint frame, inverted
  int parent_index = -1;
};

struct JointState {
  double position = 0;
  double velocity = 0;
  std::array<double, 6> reaction_forces{};  // not measured: always zero
  double applied_motor_torque = 0;
};

struct LinkState {
  Vec3 link_world_position = Vec3::Zero();  // centre of mass
  Quat link_world_orientation = Quat::Identity();
  Vec3 local_inertial_frame_position = Vec3::Zero();  // link frame -> centre-of-mass frame
  Quat local_inertial_frame_orientation = Quat::Identity();
  Vec3 world_link_frame_position = Vec3::Zero();  // URDF link frame
  Quat world_link_frame_orientation = Quat::Identity();
  Vec3 world_linear_velocity = Vec3::Zero();  // of the centre of mass
  Vec3 world_angular_velocity = Vec3::Zero();
};

struct BasePose {
  Vec3 position = Vec3::Zero();
  Quat orientation = Quat::Identity();
};

struct BaseVelocity {
  Vec3 linear = Vec3::Zero();
  Vec3 angular = Vec3::Zero();
};

struct Aabb {
  Vec3 min = Vec3::Zero();
  Vec3 max = Vec3::Zero();
};

// A box placed in some frame: its centre, its orientation and its half extents.
struct OrientedBox {
  Vec3 centre = Vec3::Zero();
  Quat orientation = Quat::Identity();
  Vec3 half_extents = Vec3::Zero();
};

// How deep a query box reaches into one link (-1 = base) of a body.
struct BoxOverlap {
  int body_id = -1;
  int link_index = -1;
  double depth = 0;
};

// A miss is body_id -1, link_index -1, hit_fraction 1 and zero vectors.
struct RayHit {
  int body_id = -1;
  int link_index = -1;
  double hit_fraction = 1.0;
  Vec3 hit_position = Vec3::Zero();
  Vec3 hit_normal = Vec3::Zero();
};

// Position control of one joint. Unset limits keep their defaults.
struct MotorCommand {
  int joint_index = 0;
  double target_position = 0;
  double target_velocity = 0;
  double force = 100000;
  double position_gain = 0.1;
  double velocity_gain = 1.0;
  std::optional<double> max_velocity;
};

// Changes to a gear constraint; each field is applied only when set.
struct GearChange {
  std::optional<double> gear_ratio;
  std::optional<double> max_force;
  std::optional<double> erp;
  std::optional<double> relative_position_target;
};

struct IkRequest {
  int body_id = 0;
  int end_link = 0;
  Vec3 target_position = Vec3::Zero();
  std::optional<Quat> target_orientation;
  std::vector<double> rest_poses;  // preferred joint values, one per degree of freedom (may be shorter)
  // Where the solve starts, one value per degree of freedom; empty: the body's present joint values.
  std::vector<double> current_positions;
  int max_iterations = 20;
  double position_tolerance = 1e-5;
  double orientation_tolerance = 1e-4;
};

}  // namespace vantorel::engine
