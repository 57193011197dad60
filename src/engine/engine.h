#pragma once
// The physics-client layer: one world of multibodies addressed by integer body ids.
// Frames: a body's base pose is the COM frame of its root link; link index = joint index;
// link -1 is the base. Free bodies at rest sleep until an operation or a contact wakes them.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/camera_image.h"
#include "engine/camera_matrices.h"
#include "engine/debug_items.h"
#include "engine/engine_types.h"
#include "engine/id_pool.h"
#include "engine/visual_shape.h"
#include "engine/visualizer_camera.h"

class btMultiBodyGearConstraint;

namespace vantorel::engine {

struct Body;
class PhysicsWorld;
struct RenderState;

// "--width=W --height=H --headless"; the first occurrence of a key wins, unknown keys are ignored.
EngineOptions parse_engine_options(std::string_view text);

enum class ForceFrame { Link = 1, World = 2 };

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineOptions& options() const { return options_; }

  // --- world ---
  void set_physics_engine_parameter(const PhysicsParameters& parameters);
  void set_time_step(double dt);
  double time_step() const { return time_step_; }
  void set_gravity(const Vec3& gravity);
  Vec3 gravity() const;
  // One step of time_step() (or num_sub_steps equal sub-steps); external forces last one call.
  void step_simulation();
  // Removes every body and constraint, restores the world defaults (gravity 0), keeps the
  // time step; body ids restart at 0 and constraint ids at 1.
  void reset_simulation();

  // --- bodies ---
  // `position`/`orientation` place the URDF root link frame. Throws if the file cannot be loaded.
  int load_urdf(const std::string& path, const Vec3& position = Vec3::Zero(),
                const Quat& orientation = Quat::Identity(), bool use_fixed_base = false);
  // A box collision shape made into a body; mass 0 makes it fixed.
  int create_box_body(const Vec3& half_extents, double mass, const Vec3& position,
                      const Quat& orientation = Quat::Identity());
  void remove_body(int body_id);
  bool has_body(int body_id) const;
  // True while the world may move by itself: a free body is awake (it moves, or has not yet
  // rested long enough to sleep), or a joint of a fixed-base body moves.
  bool any_body_awake() const;
  std::vector<int> body_ids() const;  // increasing

  BasePose get_base_position_and_orientation(int body_id) const;  // the base COM frame
  // Sets the base COM frame and zeroes the base velocity.
  void reset_base_position_and_orientation(int body_id, const Vec3& position, const Quat& orientation);
  BaseVelocity get_base_velocity(int body_id) const;
  void reset_base_velocity(int body_id, const Vec3& linear, const Vec3& angular);
  Aabb get_aabb(int body_id, int link_index = -1) const;

  // --- joints ---
  int get_num_joints(int body_id) const;
  JointInfo get_joint_info(int body_id, int joint_index) const;
  JointState get_joint_state(int body_id, int joint_index) const;
  // Fixed joints are ignored. Motor targets are kept.
  void reset_joint_state(int body_id, int joint_index, double value, double velocity = 0);
  // Position control; fixed joints are ignored, targets are clamped to the joint limits.
  void set_joint_motor_control(int body_id, const MotorCommand& command);
  void set_joint_motor_control_array(int body_id, const std::vector<MotorCommand>& commands);
  // Couples the joints of two links (ratio 1, max impulse 500, erp 0 until changed). Ids start at 1.
  int create_gear_constraint(int body_a, int link_a, int body_b, int link_b);
  void change_constraint(int constraint_id, const GearChange& change);
  void remove_constraint(int constraint_id);
  // Lasts for the next step_simulation() only.
  void apply_external_force(int body_id, int link_index, const Vec3& force, const Vec3& position, ForceFrame frame);
  // A rule for the exact pair of links (-1 = base); not cleared by remove_body.
  void set_collision_filter_pair(int body_a, int body_b, int link_a, int link_b, bool enable_collision);

  // --- queries ---
  // link_index >= 0; always the pose of the present joint state.
  LinkState get_link_state(int body_id, int link_index) const;
  RayHit ray_test(const Vec3& from, const Vec3& to) const;
  // The bounds of a link's (-1: the base's) collision shapes, one box per shape, in the frame
  // that get_link_state reports (the centre of mass); none for a link without shapes.
  std::vector<OrientedBox> get_collision_boxes(int body_id, int link_index) const;
  // Every link of every body that `box` (in the world) overlaps, with the deepest overlap of each;
  // touching is not overlapping. Nothing is moved or woken.
  std::vector<BoxOverlap> box_overlaps(const OrientedBox& box) const;
  // One value per degree of freedom, in link order; the body is not moved.
  std::vector<double> calculate_inverse_kinematics(const IkRequest& request) const;
  // X_WC: the centre-of-mass frame of a link (as get_link_state reports it) in the world, for
  // joint positions q, one value per degree of freedom in link order; the body is not moved.
  Eigen::Isometry3d calculate_link_pose(int body_id, int link_index, const std::vector<double>& q) const;

  // --- the renderer's view of the bodies ---
  // Every body and link that has visual shapes, with its URDF link frame in the world.
  std::vector<VisualInstance> visual_instances() const;
  void change_visual_shape_texture(int body_id, int link_index, int texture_id);

  // --- rendering, debug items and the visualizer camera (engine_render.cpp) ---
  // Debug items share one id counter from 0; lifetime in simulated seconds, 0 = until removed.
  int add_debug_line(const Vec3& from, const Vec3& to, const Rgb& colour = {1, 1, 1}, double line_width = 1,
                     double lifetime = 0);
  // One colour per position; positions that are not finite are not drawn.
  int add_debug_points(const std::vector<Vec3>& positions, const std::vector<Rgb>& colours, double point_size = 1,
                       double lifetime = 0);
  void remove_debug_item(int item_id);  // an unknown id is ignored
  void remove_all_debug_items();         // also restarts the id counter
  VisualizerCameraInfo get_debug_visualizer_camera() const;
  void reset_debug_visualizer_camera(double distance, double yaw, double pitch, const Vec3& target);
  static Mat4f compute_view_matrix_from_yaw_pitch_roll(const Vec3& target, double distance, double yaw, double pitch,
                                                       double roll, int up_axis);
  static Mat4f compute_projection_matrix_fov(double fov, double aspect, double near_plane, double far_plane);
  // Uses view and projection only when both are given, else the visualizer camera. The first call
  // creates the OpenGL context and throws std::runtime_error if it cannot.
  CameraImage get_camera_image(int width, int height, const std::optional<Mat4f>& view = std::nullopt,
                               const std::optional<Mat4f>& projection = std::nullopt);
  // The visualizer camera's image, colour only (width * height * 4 bytes, as in CameraImage), with
  // the debug items or without them. The bytes are shared, not copied: the engine draws a later
  // image into the same buffer once the caller and everyone it handed them to let go of it.
  std::shared_ptr<const std::string> get_camera_colour(int width, int height, bool debug_items = true);
  // An image from the given camera: its colour shared as get_camera_colour's, and its depths (as
  // in CameraImage) in a buffer the engine keeps, valid until the engine's next image.
  CameraFrame get_camera_frame(int width, int height, const Mat4f& view, const Mat4f& projection);
  // Loads a PNG or JPEG file (path used as given) and answers its texture id; ids are never reused.
  int load_texture(const std::string& path);

 private:
  Body& body(int body_id);
  const Body& body(int body_id) const;
  void check_link(const Body& b, int link_index, bool base_allowed) const;
  int add_body(std::unique_ptr<Body> body);
  void remove_constraints_of(int body_id);
  void clear_world();
  void apply_joint_damping();
  void refresh_link_frames();
  // Resting free bodies sleep; operations that change a body wake it, and those that take
  // away a support wake the bodies that touch it.
  void wake_touching(Body& b);

  // Hooks for the renderer: called after every step and after a reset.
  void after_step_render(double dt);
  void after_reset_render();

  struct Gear {
    int body_a = -1;
    int body_b = -1;
    std::unique_ptr<btMultiBodyGearConstraint> constraint;
  };

  EngineOptions options_;
  double time_step_ = 1.0 / 240;
  int num_sub_steps_ = 0;
  IdPool body_ids_;
  std::map<int, std::unique_ptr<Body>> bodies_;
  std::map<int, Gear> gears_;
  int next_constraint_id_ = 1;
  std::unique_ptr<PhysicsWorld> physics_;
  // Debug items, camera, textures, renderer (engine_render.cpp); made on first use.
  RenderState& render_state() const;
  mutable std::unique_ptr<RenderState> render_;
};

}  // namespace vantorel::engine
