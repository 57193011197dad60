/*
 * Turns the settings into a queue of small steps in `actions` and runs them as simulated time
 * passes, so workpieces fall one after another. generate() and signal_generate() read the amount
 * once, when they queue; a spawn step reads the model and the centre when it runs, so changing
 * those affects spawns still waiting. Spawned bodies go into the base class's list, which the
 * settle check and the output step read.
 */
#include "objects/sources/placer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/engine.h"
#include "geometry/rotations.h"
#include "geometry/value_convert.h"
#include "scene/scene.h"
#include "value/literal_writer.h"

namespace vantorel {

using ops::Arguments;
using ops::operation;

// Fills the gaps before the base class takes the record, so each at() in the constructor finds its
// key. A key already present keeps its value, even a wrong one, which the setters then refuse.
Value Placer::with_defaults(Value record) {
  Record& r = record.as_record();
  if (!r.contains("workpiece_texture")) r.set("workpiece_texture", "");
  if (!r.contains("workpiece")) r.set("workpiece", "workpieces/lego/lego.urdf");
  if (!r.contains("center")) r.set("center", Value::list({0, 0, 0}));
  if (!r.contains("interval")) r.set("interval", 1);
  if (!r.contains("amount")) r.set("amount", 10);
  return record;
}

Placer::Placer(Scene& owner, Value record) : WorkpieceSource(owner, with_defaults(std::move(record))) {
  const Record& r = profile().as_record();
  set_workpiece(r.at("workpiece"));
  set_center(r.at("center"));
  set_interval(r.at("interval"));
  set_amount(r.at("amount"));
  set_workpiece_texture(r.at("workpiece_texture"));
}

void Placer::set_workpiece(const Value& new_workpiece) {
  if (!new_workpiece.is_string() || new_workpiece.as_string().empty())
    throw std::invalid_argument(display_name() + ": workpiece must be a model path, not " + to_literal(new_workpiece));
  workpiece_ = new_workpiece;
}

void Placer::set_workpiece_texture(const Value& img_path) {
  if (!img_path.is_string())
    throw std::invalid_argument(display_name() + ": workpiece_texture must be an image path, not " + to_literal(img_path));
  workpiece_texture_ = img_path;
}

void Placer::set_center(const Value& new_center) {
  const Eigen::Vector3d c = vec3_of(new_center, display_name() + " center");
  if (!c.allFinite())
    throw std::invalid_argument(display_name() + ": center must hold finite numbers, not " + to_literal(new_center));
  center_ = new_center.deep_copy();
}

void Placer::set_amount(const Value& num) {
  // spawn_count() reads amount_, so the new value must be in place before it can be checked. If
  // the check throws, the old amount comes back, while the error still quotes the new one.
  const Value old = std::exchange(amount_, num);
  try {
    spawn_count();
  } catch (...) {
    amount_ = old;
    throw;
  }
}

void Placer::set_interval(const Value& seconds) {
  if (!seconds.is_number() || !std::isfinite(seconds.as_number()) || seconds.as_number() < 0)
    throw std::invalid_argument(display_name() + ": interval must be a finite number of seconds, 0 or more, not " +
                                to_literal(seconds));
  interval_ = seconds;
}

Value Placer::properties() const {
  Value p = ActiveObject::properties();
  Record& r = p.as_record();
  r.set("workpiece", workpiece_);
  r.set("center", center_.deep_copy());
  r.set("interval", interval_);
  r.set("amount", amount_);
  r.set("workpiece_texture", workpiece_texture_);
  return p;
}

// Time counts only while steps wait, and any excess is dropped: with an interval of 0.25 and a dt
// of 0.1, a step runs on the third call, at 0.3, and the count restarts from 0, not 0.05. An
// interval of 0 runs one step per call.
void Placer::update(double dt) {
  if (actions.empty()) return;
  elapsed_ += dt;
  if (elapsed_ < number_of(interval_, display_name() + " interval")) return;
  elapsed_ = 0;
  actions.run_first();
}

long long Placer::spawn_count() const {
  const auto fail = [this](const std::string& why) {
    throw std::invalid_argument(display_name() + ": amount " + to_literal(amount_) + " " + why);
  };
  if (!amount_.is_number()) fail("is not a whole number");
  const double count = amount_.as_number();
  // A float passes when it is whole: 3.0 counts as 3, while 2.5, infinity and NaN are refused.
  if (amount_.is_float() && (!std::isfinite(count) || std::trunc(count) != count)) fail("is not a whole number");
  if (count < 0) fail("is negative");
  if (count > static_cast<double>(max_amount)) fail("is more than " + std::to_string(max_amount) + " workpieces");
  return amount_.is_int() ? amount_.as_int() : static_cast<long long>(count);
}

void Placer::queue_spawns(long long count) {
  for (long long i = 0; i < count; ++i) actions.push_back({"spawn a workpiece", [this] { spawn(); }});
}

void Placer::generate() { queue_spawns(spawn_count()); }

void Placer::signal_generate() {
  // The amount is checked before anything is queued, so a bad one leaves the queue as it was. An
  // amount of 0 still queues the check and the output, so `result` gets set.
  queue_spawns(spawn_count());
  actions.push_back({"settle check", [this] { settle_check(); }});
  actions.push_back({"output", [this] { output(); }});
}

void Placer::spawn() {
  Eigen::Vector3d angles;
  for (int k = 0; k < 3; ++k) angles[k] = static_cast<double>(scene.random().uniform(0, 314)) / 100;
  if (!workpiece_.is_string()) {
    throw std::invalid_argument(display_name() + ": workpiece " + to_literal(workpiece_) + " is not a model path");
  }
  const std::string path = scene.data_path(workpiece_.as_string());
  const Eigen::Vector3d p_WB = vec3_of(center_, display_name() + " center");
  int body = -1;
  try {
    load_model_files(scene, {path}, [&] { body = scene.engine().load_urdf(path, p_WB, geometry::quat_from_euler(angles), false); });
  } catch (const std::exception& e) {
    throw std::runtime_error(display_name() + " cannot load the workpiece model '" + path + "': " + e.what());
  }
  // Reached only after a successful load, so a failed one adds nothing to the list.
  add_spawned(body);
}

// Adds linear and angular speed for each body and keeps the largest sum: 0.05 and 0.04 give 0.09,
// above rest_speed, so that body still counts as moving. With no bodies in the world the value
// stays 0 and the check ends.
void Placer::settle_check() {
  const engine::Engine& engine = scene.engine();
  double fastest = 0;
  for (int body : objs()) {
    if (!engine.has_body(body)) continue;
    const engine::BaseVelocity v = engine.get_base_velocity(body);
    fastest = std::max(fastest, v.linear.norm() + v.angular.norm());
  }
  // The repeat joins the end of the queue, behind the output step, so `result` is set after the
  // first check, and later checks keep the queue from emptying until the bodies rest.
  if (fastest > rest_speed) actions.push_back({"settle check", [this] { settle_check(); }});
}

void Placer::output() {
  // The list keeps bodies of earlier runs until restore(): at 10 per run, the tenth run brings it
  // to 100 and reports failed, while 99 still passes.
  set_result(objs().size() < max_workpieces ? Value::tuple({Value()}) : Value::tuple({Value("failed")}));
}

const ops::OperationTable& Placer::operations() const {
  using Self = Placer;
  static const ops::OperationTable table = ops::OperationTable::extending(
      source_operations(),
      {
          operation<Self>("set_workpiece", {{"base", {}}}, [](Self& s, const Arguments& a) { return s.set_workpiece(a[0]), Value(); }),
          operation<Self>("set_workpiece_texture", {{"img_path", {}}},
                          [](Self& s, const Arguments& a) { return s.set_workpiece_texture(a[0]), Value(); }),
          operation<Self>("set_center", {{"center", {}}}, [](Self& s, const Arguments& a) { return s.set_center(a[0]), Value(); }),
          operation<Self>("set_amount", {{"num", {}}}, [](Self& s, const Arguments& a) { return s.set_amount(a[0]), Value(); }),
          operation<Self>("set_interval", {{"seconds", {}}},
                          [](Self& s, const Arguments& a) { return s.set_interval(a[0]), Value(); }),
      });
  return table;
}

}  // namespace vantorel
