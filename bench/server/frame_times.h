#pragma once
// Per-frame times of a benchmark, reported as counters in milliseconds: median, 90th percentile,
// the slowest frame and the first one (the first of a rotation, or after the first change), and how
// many frames took more than twice the median.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

namespace vantorel::bench {

class FrameTimes {
 public:
  using Clock = std::chrono::steady_clock;

  void add(Clock::time_point start) {
    ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  void report(benchmark::State& state) {
    if (ms_.empty()) return;
    state.counters["first_ms"] = ms_.front();
    std::vector<double> sorted = ms_;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) { return sorted[std::size_t(std::lround(q * double(sorted.size() - 1)))]; };
    const double median = at(0.5);
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = sorted.back();
    state.counters["over_2x_median"] =
        double(std::count_if(ms_.begin(), ms_.end(), [&](double ms) { return ms > 2 * median; }));
    state.counters["slowest_at"] = double(std::max_element(ms_.begin(), ms_.end()) - ms_.begin());
  }

 private:
  std::vector<double> ms_;
};

// What changes between two frames.
enum class FrameChange { kNothing, kTurn, kMove, kTurnAndMove, kAddEvery15 };
inline bool turns(FrameChange c) { return c == FrameChange::kTurn || c == FrameChange::kTurnAndMove; }
inline bool moves(FrameChange c) { return c == FrameChange::kMove || c == FrameChange::kTurnAndMove; }
inline bool adds(FrameChange c, int frame) { return c == FrameChange::kAddEvery15 && frame % 15 == 0; }

// The block's position at a frame: a small circle on the table.
inline std::array<double, 3> block_position(int frame) {
  return {0.38 + 0.02 * std::cos(0.2 * frame), -0.24 + 0.02 * std::sin(0.2 * frame), 0.78};
}
// Where the n-th added cube appears: a grid above the table.
inline std::array<double, 3> cube_position(int n) { return {-0.3 + 0.06 * (n % 10), 0.3 - 0.06 * (n / 10), 0.9}; }

constexpr int kTimedFrames = 150;

}  // namespace vantorel::bench
