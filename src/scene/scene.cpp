/*
 * Runs a physics world in ticks. update_for_tick() has the clock turn wall time into due steps,
 * while step() asks for single steps in a paused scene. Both end in run_tick(), which runs at most
 * one queued action and then, for each step, updates the objects, the ticked work and the engine,
 * in that order. wants_time() and wall_until_next_tick() tell a waiting caller whether and when
 * the next tick matters. The workflow document is reached through loaded_record(), which throws
 * until a record is set.
 */
#include "scene/scene.h"

#include <string.h>

#include <iostream>
#include <stdexcept>

#include "engine/cell_physics.h"
#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"

namespace vantorel {

Scene::Scene(int w, int h, std::string data, std::string tmp, LogSink* log)
    : tmp_dir(std::move(tmp)), data_dir(std::move(data)), width(w), height(h), log_(log) {
  // A sink passed in stays the caller's; own_log_ owns only the fallback.
  if (!log_) {
    own_log_ = std::make_unique<StreamLogSink>(std::cout);
    log_ = own_log_.get();
  }
  engine_ = std::make_unique<engine::Engine>(engine::parse_engine_options(
      "--width=" + std::to_string(width) + " --height=" + std::to_string(height) + " --headless"));
  engine::set_up_cell_physics(*engine_, default_timestep);
  plane_ = engine_->load_urdf(data_path("stock/plane.urdf"), {0, 0, 0}, Eigen::Quaterniond::Identity(), true);
}

Scene::~Scene() {
  play(false);
  engine_->reset_simulation();
  // Emptied here because engine_ is declared after both members and would be destroyed before
  // them; this way queued closures and registered objects are let go while the engine still
  // exists.
  actions_.clear();
  registry_.clear();
}

std::string Scene::data_path(const std::string& relative) const {
  if (!relative.empty() && relative.front() == '/') return relative;
  // With data_dir "./vantorel_data", "stock/plane.urdf" becomes
  // "./vantorel_data/stock/plane.urdf"; an empty data_dir leaves the path as given.
  if (data_dir.empty() || data_dir.back() == '/') return data_dir + relative;
  return data_dir + "/" + relative;
}

void Scene::restore() {
  for (const ObjectPtr& object : registry_.snapshot_by_name()) object->restore();
}

void Scene::place_ground() {
  engine_->reset_base_position_and_orientation(plane_, {0, 0, number_of(ground_z_, "ground_z")},
                                               geometry::quat_from_euler({0, 0, 0}));
}

void Scene::set_ground_z(const Value& z) {
  // Called for its check alone, before the value is stored.
  number_of(z, "ground_z");
  ground_z_ = z;
  place_ground();
}

void Scene::set_ground_texture(const std::string& texture) {
  ground_texture_ = texture;
  const int texture_id = engine_->load_texture(texture);
  engine_->change_visual_shape_texture(plane_, -1, texture_id);
}

void Scene::update_for_tick(double dt) {
  // Returns before the clock sees dt, so wall time passed while paused is not carried into later
  // steps.
  if (!running_) return;
  run_tick(clock_.take_steps(dt, timestep()));
}

void Scene::step(long long n) {
  if (running_) throw std::logic_error("scene.step() runs a paused scene only; pause it first with scene.play(False)");
  if (n < 0) throw std::invalid_argument("scene.step() needs a number of steps >= 0, got " + std::to_string(n));
  if (n > max_step_count)
    throw std::invalid_argument("scene.step() runs at most " + std::to_string(max_step_count) +
                                " steps a call (ten minutes of simulated time), got " + std::to_string(n));
  for (long long i = 0; i < n; ++i) {
    // Asked before each step, so i counts finished ones: a signal raised during the third step of
    // step(5) reports "after 3 steps".
    if (const std::string why = stop_requested(); !why.empty())
      throw StepStopped("scene.step(" + std::to_string(n) + ") stopped after " + std::to_string(i) + " steps: " + why);
    run_tick(1);
  }
}

std::string Scene::stop_requested() const {
  if (stop_signal_ && *stop_signal_) {
    // Gives the name without its prefix, such as TERM, or null for an unknown number, which is
    // then printed itself.
    const char* name = ::sigabbrev_np(*stop_signal_);
    return (name ? "SIG" + std::string(name) : "signal " + std::to_string(*stop_signal_)) + " asks the service to end";
  }
  if (client_gone_ && client_gone_()) return "the client has gone";
  return "";
}

void Scene::add_ticked_work(std::weak_ptr<ops::SignalTarget> work) {
  // Called only to drop expired entries, so the list does not grow with work long gone.
  live_work();
  ticked_work_.push_back(std::move(work));
}

std::vector<std::shared_ptr<ops::SignalTarget>> Scene::live_work() {
  std::vector<std::shared_ptr<ops::SignalTarget>> live;
  // One pass does both jobs: live entries are locked and collected, expired ones erased.
  std::erase_if(ticked_work_, [&live](const std::weak_ptr<ops::SignalTarget>& work) {
    if (auto kept = work.lock()) {
      live.push_back(std::move(kept));
      return false;
    }
    return true;
  });
  return live;
}

void Scene::run_tick(long long steps) {
  // Runs even when no step is due, and before the copies below, so objects an action adds or
  // removes count in this same tick.
  actions_.run_first();
  if (steps == 0) return;
  // Neither the registry nor the ticked work changes during a tick; one copy serves every step.
  const std::vector<ObjectPtr> objects = registry_.snapshot_by_id();
  // These shared pointers keep the work alive through all the steps, even if its owner lets go
  // meanwhile.
  const std::vector<std::shared_ptr<ops::SignalTarget>> work = live_work();
  const double dt = timestep();
  for (long long i = 0; i < steps; ++i) {
    for (const ObjectPtr& object : objects) object->update(dt);
    for (const auto& w : work) w->update(dt);
    engine_->step_simulation();
    ++physics_steps_;
  }
}

double Scene::timestep() const { return engine_->time_step(); }

bool Scene::wants_time() const {
  if (!running_) return false;
  if (!actions_.empty() || engine_->any_body_awake()) return true;
  for (const ObjectPtr& object : registry_.by_id())
    if (object->wants_time()) return true;
  for (const std::weak_ptr<ops::SignalTarget>& work : ticked_work_)
    if (const auto kept = work.lock(); kept && kept->wants_time()) return true;
  return false;
}

double Scene::wall_until_next_tick() const {
  return wants_time() ? clock_.wall_until_next_step(timestep()) : SimClock::never;
}

void Scene::set_record(Value record, std::string path) {
  record_ = std::move(record);
  scene_path_ = std::move(path);
}

void Scene::rewrite_record(Record entries) { record_.as_record() = std::move(entries); }

Record& Scene::loaded_record() const {
  if (record_.is_none()) throw std::runtime_error("the scene has no scene record: nothing was loaded");
  return record_.as_record();
}

const Value* Scene::workflow() const { return loaded_record().find("workflow"); }

void Scene::set_workflow(Value document) { loaded_record().set("workflow", std::move(document)); }

}  // namespace vantorel
