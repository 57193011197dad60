#pragma once
// Turns the wall time handed to the scene tick into whole physics steps: real time, k times
// faster than real time, or as fast as possible (one step per tick). A tick runs at most
// `max_tick_seconds` of simulated time; a backlog beyond it is dropped and counted, so an
// overloaded machine runs slower than real time instead of falling ever further behind.
#include <limits>

namespace vantorel {

class SimClock {
 public:
  static constexpr double max_tick_seconds = 0.1;
  // Far beyond what a tick of max_tick_seconds can make of it; the bound keeps the counters finite.
  static constexpr double max_scale = 1e6;
  static constexpr double never = std::numeric_limits<double>::infinity();

  // `scale` simulated seconds per wall second; 0 runs one physics step per tick, as fast as the
  // ticks come. Throws, naming it, on a scale that is not a number from 0 to max_scale.
  void set_scale(double scale);
  double scale() const { return scale_; }

  // Adds `wall_seconds` (scaled; taken as 0 when negative or not a number) to the carried
  // remainder and answers how many whole steps of `timestep` are due now; what is left below one
  // step is carried to the next tick.
  long long take_steps(double wall_seconds, double timestep);
  // Wall seconds until the next step is due: 0 at scale 0 or when one is due already.
  double wall_until_next_step(double timestep) const;

  // Simulated time handed to ticks and not yet made into a physics step.
  double carried() const { return carried_; }
  // Simulated time dropped because a tick would have had to run more than max_tick_seconds; it
  // stops growing at the largest finite double.
  double dropped() const { return dropped_; }

 private:
  double scale_ = 1;
  double carried_ = 0;
  double dropped_ = 0;
};

}  // namespace vantorel
