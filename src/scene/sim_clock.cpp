/*
 * Keeps a store of simulated seconds: a tick adds scaled wall time, the cap trims it, and whole
 * steps are paid out of it.
 */
#include "scene/sim_clock.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "value/number_text.h"

namespace vantorel {

void SimClock::set_scale(double scale) {
  // The negated test also refuses NaN, for which both comparisons are false.
  if (!(scale >= 0 && scale <= max_scale)) {
    throw std::invalid_argument("time scale must be a number from 0 (as fast as possible) to " +
                                format_float(max_scale) + ", got " + format_float(scale));
  }
  scale_ = scale;
}

long long SimClock::take_steps(double wall_seconds, double timestep) {
  if (scale_ == 0) return 1;
  carried_ += (wall_seconds > 0 ? wall_seconds : 0.0) * scale_;
  // At scale 2, 0.08 wall seconds add 0.16: 0.1 stays carried and 0.06 counts as dropped.
  if (carried_ > max_tick_seconds) {
    dropped_ = std::min(dropped_ + (carried_ - max_tick_seconds), std::numeric_limits<double>::max());
    carried_ = max_tick_seconds;
  }
  // Repeated subtraction, as the steps themselves count the time down.
  long long steps = 0;
  while (timestep <= carried_) {
    carried_ -= timestep;
    ++steps;
  }
  return steps;
}

double SimClock::wall_until_next_step(double timestep) const {
  if (scale_ == 0) return 0;
  // With timestep 0.01, 0.004 carried and scale 2, the wait is 0.003 wall seconds.
  return std::max(0.0, (timestep - carried_) / scale_);
}

}  // namespace vantorel
