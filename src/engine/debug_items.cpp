/*
 * Keeps debug lines and point sets in maps by id, with a separate map of expiry times against a
 * simulated clock. Adding an item draws its id from next_id, which also books the expiry; remove,
 * clear and advance must keep the maps in step and raise the points revision when a point set
 * goes.
 */
#include "engine/debug_items.h"

#include <stdexcept>
#include <string>

namespace vantorel::engine {
namespace {

// Steps add up in floating point; an item due within this margin counts as due.
constexpr double kClockTolerance = 1e-9;

}  // namespace

int DebugItems::next_id(double lifetime) {
  const int id = next_id_++;
  // A lifetime of 2 added at clock 5 expires at 7; zero or less books nothing, so the item stays.
  if (lifetime > 0) expiry_[id] = now_ + lifetime;
  return id;
}

int DebugItems::add_line(const Eigen::Vector3f& from, const Eigen::Vector3f& to, const Rgb& colour, float width,
                         double lifetime) {
  const int id = next_id(lifetime);
  lines_[id] = DebugLine{from, to, colour, width};
  return id;
}

int DebugItems::add_points(std::vector<Eigen::Vector3f> positions, std::vector<Rgb> colours, float point_size,
                           double lifetime) {
  // Checked before next_id, so a refused call uses up no id.
  if (positions.size() != colours.size())
    throw std::invalid_argument("debug points: " + std::to_string(colours.size()) + " colours for " +
                                std::to_string(positions.size()) + " positions");
  const int id = next_id(lifetime);
  point_sets_[id] = DebugPointSet{std::move(positions), std::move(colours), point_size};
  ++points_revision_;
  return id;
}

bool DebugItems::remove(int id) {
  expiry_.erase(id);
  if (lines_.erase(id) > 0) return true;
  if (point_sets_.erase(id) > 0) {
    ++points_revision_;
    return true;
  }
  return false;
}

void DebugItems::clear() {
  if (!point_sets_.empty()) ++points_revision_;
  lines_.clear();
  point_sets_.clear();
  expiry_.clear();
  next_id_ = 0;
}

void DebugItems::advance(double dt) {
  now_ += dt;
  for (auto it = expiry_.begin(); it != expiry_.end();) {
    const int id = it->first;
    // Ten steps of 0.1 add up to just under 1; the tolerance still drops an item of lifetime 1 on
    // the tenth.
    if (it->second > now_ + kClockTolerance) {
      ++it;
      continue;
    }
    it = expiry_.erase(it);
    lines_.erase(id);
    if (point_sets_.erase(id) > 0) ++points_revision_;
  }
}

}  // namespace vantorel::engine
