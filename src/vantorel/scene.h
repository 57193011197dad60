#pragma once
// The one physics world of the service: engine, ground plane, scene objects and their two
// registries, the scene action queue and the tick; the scene file and the viewport camera.
#include <memory>
#include <optional>
#include <string>

#include <Eigen/Core>

#include "channel/operation.h"
#include "vantorel/action.h"
#include "vantorel/active_obj.h"
#include "vantorel/ordered_map.h"
#include "value/value.h"

namespace vantorel::engine {
class Engine;
}

namespace vantorel {

using ObjectPtr = std::shared_ptr<ActiveObject>;

class Scene : public channel::Target {
 public:
  static constexpr double default_timestep = 1.0 / 180;

  Scene(int width = 1024, int height = 768, std::string data_dir = "./vantorel_data", std::string tmp_dir = ".");
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  engine::Engine& engine() { return *engine_; }
  const engine::Engine& engine() const { return *engine_; }
  std::string data_path(const std::string& relative) const;

  // World and tick.
  void play(bool run = true) { running = run; }
  void restore();
  void set_ground_z(const Value& z);
  void set_ground_texture(const std::string& texture);
  void update_for_tick(double dt = default_timestep);
  bool has_pending_action() const { return running && !actions.empty(); }
  long long physics_steps() const { return physics_steps_; }

  // Scene file and registries.
  void load(const std::string& path);
  void save();
  Value get_profile() const;
  Value get_active_obj_properties() const;
  void set_user_data(Value value) { user_data = std::move(value); }
  // Keeps the registry by body id on an object whose body was rebuilt under a new id.
  void body_rebuilt(ActiveObject& object, int old_id);
  ActiveObject& object_by_name(const Value& name);
  ActiveObject& object_by_id(const Value& id);

  // Viewport.
  Value rtt();
  void rotate(double x, double y);
  // A preset view: this yaw and pitch, the same distance and target.
  void set_view(double yaw, double pitch);
  void pan(double x, double y);
  void zoom(double f);

  const channel::OperationTable& channel_operations() const override;
  channel::Member channel_member(std::string_view name) override;
  std::string channel_name() const override { return "scene"; }

  std::string tmp_dir;
  std::string data_dir;
  OrderedMap<int, ObjectPtr> active_objs;
  OrderedMap<std::string, ObjectPtr> active_objs_by_name;
  int width;
  int height;
  bool running = true;
  double timestep = default_timestep;
  ActionQueue actions;
  Value ground_z = Value(0);
  int plane = -1;
  std::optional<std::string> ground_texture;
  std::string scene_path;
  Value profile;  // none until a file is loaded
  Value user_data = Value("");

 private:
  void place_ground();
  void frame_view(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);
  void write_scene_file(const std::string& text) const;

  std::unique_ptr<engine::Engine> engine_;
  long long physics_steps_ = 0;
};

}  // namespace vantorel
