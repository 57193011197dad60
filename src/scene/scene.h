#pragma once
// The one physics world of the service: engine, ground plane, the scene objects in their
// registry, the scene action queue and the tick, and the scene record kept for the scene file.
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "scene/action.h"
#include "scene/log_sink.h"
#include "scene/object_registry.h"
#include "scene/random_source.h"
#include "scene/sim_clock.h"
#include "value/value.h"

namespace vantorel::engine {
class Engine;
}

namespace vantorel {

class Scene {
 public:
  static constexpr double default_timestep = 1.0 / 180;
  // How much of a contact overlap the solver removes per step (see the constructor).
  static constexpr double default_contact_erp = 0.8;
  // The fastest that contacts push overlapping bodies apart, in m/s (see the constructor).
  static constexpr double max_contact_correction_speed = 0.1;

  // Log lines go to `log`, or to standard output when none is given.
  Scene(int width = 1024, int height = 768, std::string data_dir = "./vantorel_data", std::string tmp_dir = ".",
        LogSink* log = nullptr);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  engine::Engine& engine() { return *engine_; }
  const engine::Engine& engine() const { return *engine_; }
  LogSink& log() { return *log_; }
  // A model path of a record, relative to the data directory (an absolute path stays as it is).
  std::string data_path(const std::string& relative) const;

  void play(bool run = true) { running = run; }
  // restore() of every object listed by name, in that order.
  void restore();
  void set_ground_z(const Value& z);
  void set_ground_texture(const std::string& texture);
  // The scene tick, given the wall seconds since the previous tick: at most one scene action,
  // then one update of every object and one physics step per step that the clock makes due
  // (SimClock: scaled wall time with the remainder carried, or one step at scale 0).
  void update_for_tick(double dt = default_timestep);
  // While paused: `n` ticks of one physics step each, with their scene actions.
  void step(long long n);
  void set_time_scale(double scale) { clock_.set_scale(scale); }
  const SimClock& clock() const { return clock_; }
  bool has_pending_action() const { return running && !actions.empty(); }
  // True while time would change the world: a queued scene action, an awake body, or an object
  // with work of its own. False while paused. When false, waiting changes nothing.
  bool wants_time() const;
  // Wall seconds the command loop may wait for input before the next tick is due; infinity
  // while time would change nothing.
  double wall_until_next_tick() const;
  // Time handed to ticks and not yet made into a physics step.
  double carried_time() const { return clock_.carried(); }
  long long physics_steps() const { return physics_steps_; }
  // Seconds of one physics step: the engine's, set at construction to default_timestep.
  double timestep() const;

  std::string tmp_dir;
  std::string data_dir;
  ObjectRegistry registry;
  int width;
  int height;
  bool running = true;
  ActionQueue actions;
  Value ground_z = Value(0);
  int plane = -1;
  std::optional<std::string> ground_texture;
  std::string scene_path;
  Value profile;  // the scene record; none until a file is loaded
  Value user_data = Value("");
  RandomSource random;  // every random draw of the scene's objects
  // Set (non-zero) by a signal that asks the service to end: waits on peers and the scene load
  // give up then. Null when nothing sets it.
  const volatile std::sig_atomic_t* stop_signal = nullptr;

 private:
  void place_ground();
  void run_tick(long long steps);

  std::unique_ptr<StreamLogSink> own_log_;
  LogSink* log_;
  std::unique_ptr<engine::Engine> engine_;
  long long physics_steps_ = 0;
  SimClock clock_;
};

}  // namespace vantorel
