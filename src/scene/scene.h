#pragma once
// The one physics world of the service: engine, ground plane, the scene objects in their
// registry, the scene action queue and the tick, and the scene record kept for the scene file.
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cell_physics.h"
#include "ops/signal_target.h"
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

// A step() that ended early because the service is to end.
class StepStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Scene {
 public:
  // The step of the cell's physics, with which the scene sets up its world.
  static constexpr double default_timestep = engine::cell_timestep;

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

  void play(bool run = true) { running_ = run; }
  bool running() const { return running_; }
  // restore() of every object listed by name, in that order.
  void restore();
  void set_ground_z(const Value& z);
  void set_ground_texture(const std::string& texture);
  // The scene tick, given the wall seconds since the previous tick: at most one scene action,
  // then one update of every object and of the ticked work and one physics step per step that
  // the clock makes due (SimClock: scaled wall time with the remainder carried, or one step at
  // scale 0).
  void update_for_tick(double dt = default_timestep);
  // Work that takes time without being a scene object: the tick advances it after the objects in
  // each physics step. Held weakly: it is ticked for as long as its owner keeps it.
  void add_ticked_work(std::weak_ptr<ops::SignalTarget> work);
  // The most physics steps one step() runs: ten minutes of simulated time at the default
  // timestep, so that a mistyped count cannot hold the service for hours.
  static constexpr long long max_step_count = 108'000;
  // While paused: `n` (0 to max_step_count) ticks of one physics step each, with their scene
  // actions. Between steps it looks at the stop signal and the client check; when either says
  // the service is to end, it throws StepStopped, saying how far it got.
  void step(long long n);
  void set_time_scale(double scale) { clock_.set_scale(scale); }
  const SimClock& clock() const { return clock_; }
  bool has_pending_action() const { return running_ && !actions_.empty(); }
  // Queues a step on the scene's own queue; the tick runs at most one per tick (the workflow
  // runner advances this way).
  void queue_action(Action action) { actions_.push_back(std::move(action)); }
  // True while time would change the world: a queued scene action, an awake body, or an object
  // or ticked work that wants time. False while paused. When false, waiting changes nothing.
  bool wants_time() const;
  // Wall seconds the command loop may wait for input before the next tick is due; infinity
  // while time would change nothing.
  double wall_until_next_tick() const;
  // Time handed to ticks and not yet made into a physics step.
  double carried_time() const { return clock_.carried(); }
  long long physics_steps() const { return physics_steps_; }
  // Seconds of one physics step: the engine's, set at construction to default_timestep.
  double timestep() const;

  const Value& ground_z() const { return ground_z_; }
  int plane() const { return plane_; }
  const std::optional<std::string>& ground_texture() const { return ground_texture_; }
  Value user_data() const { return user_data_; }
  void set_user_data(Value value) { user_data_ = std::move(value); }

  // The scene record (none until a file is loaded) and the file it came from. The scene file is
  // their writer; the workflow sets the record's "workflow" document.
  const Value& record() const { return record_; }
  const std::string& scene_path() const { return scene_path_; }
  void set_record(Value record, std::string path);
  // Replaces the record's entries in place, so that whoever holds the record sees the new ones.
  void rewrite_record(Record entries);
  // The record's "workflow" document (none when it has none), and storing one; both throw when no
  // record is loaded.
  const Value* workflow() const;
  void set_workflow(Value document);

  const std::string tmp_dir;
  const std::string data_dir;
  const int width;
  const int height;
  ObjectRegistry& registry() { return registry_; }
  const ObjectRegistry& registry() const { return registry_; }
  // Every random draw of the scene's objects.
  RandomSource& random() { return random_; }
  // Set (non-zero) by a signal that asks the service to end: waits on peers, the scene load and a
  // long step() give up then. Null when nothing sets it.
  const volatile std::sig_atomic_t* stop_signal() const { return stop_signal_; }
  void set_stop_signal(const volatile std::sig_atomic_t* flag) { stop_signal_ = flag; }
  // Answers whether the client that drives the scene has gone; asked between the steps of a
  // long step(). Empty when nothing can tell.
  void set_client_gone_check(std::function<bool()> check) { client_gone_ = std::move(check); }

 private:
  // Why the service is to end now ("" while it goes on): the stop signal or the client's leaving.
  std::string stop_requested() const;
  void place_ground();
  Record& loaded_record() const;
  void run_tick(long long steps);
  // The ticked work still kept by its owners; forgets the rest.
  std::vector<std::shared_ptr<ops::SignalTarget>> live_work();

  ObjectRegistry registry_;
  std::vector<std::weak_ptr<ops::SignalTarget>> ticked_work_;
  RandomSource random_;
  const volatile std::sig_atomic_t* stop_signal_ = nullptr;
  std::function<bool()> client_gone_;
  bool running_ = true;
  ActionQueue actions_;
  Value ground_z_ = Value(0);
  int plane_ = -1;
  std::optional<std::string> ground_texture_;
  Value user_data_ = Value("");
  Value record_;
  std::string scene_path_;
  std::unique_ptr<StreamLogSink> own_log_;
  LogSink* log_;
  std::unique_ptr<engine::Engine> engine_;
  long long physics_steps_ = 0;
  SimClock clock_;
};

}  // namespace vantorel
