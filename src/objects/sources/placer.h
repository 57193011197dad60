#pragma once
// Drops copies of a workpiece model at a fixed point with random orientations, one per interval
// of simulated time, and (as a workflow signal) waits until they rest.
#include "objects/sources/workpiece_source.h"

namespace vantorel {

class Placer : public WorkpieceSource {
 public:
  // More workpieces held than this make the generate signal report ("failed",).
  static constexpr std::size_t max_workpieces = 100;
  // A workpiece moving slower than this (linear plus angular speed) counts as resting.
  static constexpr double rest_speed = 0.08;
  // The most spawn steps one generate queues.
  static constexpr long long max_amount = 100'000;

  Placer(Scene& scene, Value record);

  const char* kind() const override { return "Placer"; }
  Value properties() const override;
  // Runs one step of the queue per `interval` of simulated time, counted in whole steps. A restore()
  // leaves `elapsed` as it is.
  void update(double dt) override;
  const ops::OperationTable& operations() const override;

  // Each setter checks its value before taking it and throws naming the key and the value.
  void set_workpiece(const Value& base);
  void set_workpiece_texture(const Value& img_path);
  void set_center(const Value& new_center);
  // A whole number of workpieces from 0 to max_amount.
  void set_amount(const Value& num);
  // A finite number of seconds, 0 or more.
  void set_interval(const Value& seconds);

  // Queues `amount` spawn steps and returns; the tick runs them.
  void generate() override;
  // Queues `amount` spawn steps, a settle check and the output step that sets `result`.
  void signal_generate() override;

  // Simulated seconds towards the next step.
  double elapsed() const { return elapsed_; }

 private:
  Value workpiece_;
  Value center_;
  Value interval_;
  Value amount_;
  Value workpiece_texture_;
  double elapsed_ = 0;

  static Value with_defaults(Value record);
  long long spawn_count() const;
  void queue_spawns(long long count);
  void spawn();
  void settle_check();
  void output();
};

}  // namespace vantorel
