#pragma once
// The debug lines and point sets shown in the visualizer and in camera images.
// Items share one id counter (from 0, never reused until clear()); lifetimes count simulated time.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <Eigen/Core>

namespace vantorel::engine {

using Rgb = std::array<float, 3>;

struct DebugLine {
  Eigen::Vector3f from, to;
  Rgb colour{1, 1, 1};
  float width = 1;
};

struct DebugPointSet {
  std::vector<Eigen::Vector3f> positions;
  std::vector<Rgb> colours;  // one per position
  float point_size = 1;
};

class DebugItems {
 public:
  // lifetime 0 keeps the item until it is removed; a positive lifetime L removes it once
  // advance() has moved the clock L seconds past the moment it was added.
  int add_line(const Eigen::Vector3f& from, const Eigen::Vector3f& to, const Rgb& colour, float width,
               double lifetime);
  // Throws std::invalid_argument when the colour count differs from the position count.
  int add_points(std::vector<Eigen::Vector3f> positions, std::vector<Rgb> colours, float point_size,
                 double lifetime);
  // False (and no change) for an unknown id.
  bool remove(int id);
  // Removes every item and restarts the id counter at 0.
  void clear();
  // Moves the simulated clock on by dt seconds and drops the items whose lifetime has run out.
  void advance(double dt);

  const std::map<int, DebugLine>& lines() const { return lines_; }
  const std::map<int, DebugPointSet>& point_sets() const { return point_sets_; }
  // Changes whenever the set of point sets changes, so a renderer can keep uploaded copies.
  std::uint64_t points_revision() const { return points_revision_; }

 private:
  int next_id(double lifetime);

  int next_id_ = 0;
  double now_ = 0;
  std::map<int, DebugLine> lines_;
  std::map<int, DebugPointSet> point_sets_;
  std::map<int, double> expiry_;  // id -> clock value at which it goes; only items with a lifetime
  std::uint64_t points_revision_ = 0;
};

}  // namespace vantorel::engine
