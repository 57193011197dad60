// The clock on its own: how wall time becomes whole physics steps, what is carried to the next
// tick, what is dropped, and how long the command loop may wait.
#include "scene/sim_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vantorel {
namespace {

constexpr double step = 1.0 / 180;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One tick of a fresh clock.
TEST(SimClock, OneTickOfAFreshClock) {
  const struct {
    const char* what;
    double scale, wall, timestep;
    long long steps;
    double carried, dropped, wait;  // wait: wall seconds until the next step is due
  } cases[] = {
      {"less than a step is carried", 1, 0.005, step, 0, 0.005, 0, step - 0.005},
      {"exactly one step", 1, step, step, 1, 0, 0, step},
      {"the remainder is carried", 1, 0.02, step, 3, 0.02 - 3 * step, 0, 4 * step - 0.02},
      {"twice as fast", 2, 0.01, step, 3, 0.02 - 3 * step, 0, (4 * step - 0.02) / 2},
      {"half as fast", 0.5, 0.01, step, 0, 0.005, 0, (step - 0.005) / 0.5},
      {"a tick runs at most 0.1 s, the rest is dropped", 1, 1.0, 0.03, 3, 0.01, 0.9, 0.02},
      {"a fast scale is bounded alike", 10, 1.0, 0.03, 3, 0.01, 9.9, 0.002},
      {"scale 0: one step a tick, whatever the wall time", 0, 5.0, step, 1, 0, 0, 0},
      {"scale 0 without wall time", 0, 0.0, step, 1, 0, 0, 0},
      {"no wall time", 1, 0.0, step, 0, 0, 0, step},
      {"negative wall time counts as none", 1, -1.0, step, 0, 0, 0, step},
      {"wall time that is not a number counts as none", 1, nan, step, 0, 0, 0, step},
      {"minus infinity counts as none", 1, -inf, step, 0, 0, 0, step},
  };
  for (const auto& c : cases) {
    SimClock clock;
    clock.set_scale(c.scale);
    EXPECT_EQ(clock.take_steps(c.wall, c.timestep), c.steps) << c.what;
    EXPECT_NEAR(clock.carried(), c.carried, 1e-12) << c.what;
    EXPECT_NEAR(clock.dropped(), c.dropped, 1e-12) << c.what;
    EXPECT_NEAR(clock.wall_until_next_step(c.timestep), c.wait, 1e-12) << c.what;
  }
}

// Ticks in sequence on one clock: each adds its time to what the ticks before carried. Steps of
// 1/64 s and wall times in 128ths are exact in binary, so every remainder is.
TEST(SimClock, TicksInSequenceCarryTheirRemainders) {
  const double step_64 = 1.0 / 64, half = step_64 / 2;
  const struct {
    double wall;
    long long steps;
    double carried;
  } ticks[] = {
      {half, 0, half},              // less than a step
      {half, 1, 0},                 // the two halves make one
      {3 * half, 1, half},          // one step, the half carried
      {0.0, 0, half},               // nothing passes, the remainder stays
      {10 * half, 5, half},         // five steps, the half carried again
      {1.0, 6, 0.1 - 6 * step_64},  // 1.0078125, bounded to 0.1 s: six steps, the rest dropped
  };
  SimClock clock;
  for (const auto& t : ticks) {
    EXPECT_EQ(clock.take_steps(t.wall, step_64), t.steps) << t.wall;
    EXPECT_NEAR(clock.carried(), t.carried, 1e-15) << t.wall;
  }
  EXPECT_NEAR(clock.dropped(), 1 + half - 0.1, 1e-15) << "the backlog beyond one tick's bound";
}

// The scale and the counters stay finite numbers, so the time record is always valid JSON.
TEST(SimClock, ScalesBeyondTheBoundAreRefusedNamingThemAndTheCountersStayFinite) {
  const struct {
    double scale;
    const char* error;  // nullptr: taken
  } scales[] = {
      {0, nullptr},
      {SimClock::max_scale, nullptr},
      {1e308, "time scale must be a number from 0 (as fast as possible) to 1000000.0, got 1e+308"},
      {SimClock::max_scale * 1.5, "got 1500000.0"},
      {-1, "got -1.0"},
      {nan, "got nan"},
      {inf, "got inf"},
  };
  for (const auto& c : scales) {
    SimClock clock;
    clock.set_scale(2);
    if (!c.error) {
      clock.set_scale(c.scale);
      EXPECT_EQ(clock.scale(), c.scale);
      continue;
    }
    try {
      clock.set_scale(c.scale);
      ADD_FAILURE() << c.scale << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(clock.scale(), 2) << "a refused scale changes nothing";
  }
  SimClock clock;
  clock.set_scale(SimClock::max_scale);
  // Steps of 0.03 s: a tick bounded to 0.1 s makes three and carries 0.01.
  const std::pair<double, long long> walls[] = {{1e300, 3}, {1e300, 3}, {inf, 3}, {nan, 0}, {-inf, 0}, {1.0, 3}};
  for (const auto& [wall, steps] : walls) {
    EXPECT_EQ(clock.take_steps(wall, 0.03), steps) << wall;
    EXPECT_TRUE(std::isfinite(clock.dropped())) << wall;
    EXPECT_TRUE(std::isfinite(clock.carried())) << wall;
  }
  EXPECT_EQ(clock.dropped(), std::numeric_limits<double>::max()) << "the count stops at the largest double";
}

}  // namespace
}  // namespace vantorel
