#include "scene/sim_clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "value/number_text.h"

namespace vantorel {

void SimClock::set_scale(double scale) {
  if (!std::isfinite(scale) || scale < 0) {
    throw std::invalid_argument("time scale must be a finite number >= 0 (0: as fast as possible), got " +
                                format_float(scale));
  }
  scale_ = scale;
}

long long SimClock::take_steps(double wall_seconds, double timestep) {
  if (scale_ == 0) return 1;
  carried_ += std::max(0.0, wall_seconds) * scale_;
  if (carried_ > max_tick_seconds) {
    dropped_ += carried_ - max_tick_seconds;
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
  return std::max(0.0, (timestep - carried_) / scale_);
}

}  // namespace vantorel
