/*
 * Packs boxes greedily into one container: each item goes to the first corner point and turn where
 * it lies inside, rests on something and overlaps nothing. Every box placed uses up its point and
 * offers new ones at its sides and top for the items after it. Placed boxes never move and a
 * refused item is not tried again, so the order of the items decides the result.
 */
#include "objects/sources/bin_packing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace vantorel::packing {
namespace {

constexpr double eps = contact_tolerance;

struct Point {
  double x, y, z;
  // Sorts points by height first, then y, then x, so low places are tried before high ones.
  auto key() const { return std::tuple(z, y, x); }
};

struct Dims {
  double w, h, d;
};

void check_size(double value, const std::string& what, bool zero_allowed) {
  // NaN needs the finiteness test, since it would pass both comparisons.
  if (!std::isfinite(value) || value < 0 || (!zero_allowed && value == 0)) {
    throw std::invalid_argument(what + " is " + std::to_string(value) + ", not a " +
                                (zero_allowed ? "non-negative" : "positive") + " finite number");
  }
}

void check(const Container& c) {
  const std::string of = "the " + std::string("container '") + c.name + "' ";
  check_size(c.width, of + "width", true);
  check_size(c.height, of + "height", true);
  check_size(c.depth, of + "depth", true);
  // Infinity is accepted and means no limit. NaN would make the weight comparison in `place` false
  // for every item and so switch the limit off unnoticed.
  if (std::isnan(c.max_weight)) throw std::invalid_argument(of + "maximum weight is not a number");
}

void check(const Item& item) {
  const std::string of = "the item '" + item.name + "' ";
  check_size(item.width, of + "width", false);
  check_size(item.height, of + "height", false);
  check_size(item.depth, of + "depth", false);
  check_size(item.weight, of + "weight", true);
}

// Touching is not overlapping: spans 0 to 2 and 2 to 3 share only an end and pass.
bool overlaps(double a0, double a1, double b0, double b1) { return a0 < b1 - eps && b0 < a1 - eps; }

bool overlap(const PlacedItem& a, const PlacedItem& b) {
  return overlaps(a.x, a.x + a.width, b.x, b.x + b.width) && overlaps(a.y, a.y + a.height, b.y, b.y + b.height) &&
         overlaps(a.z, a.z + a.depth, b.z, b.z + b.depth);
}

// The six turns of an item, flattest first; equal turns of a cube-like item are tried once.
std::vector<Dims> turns(const Item& item) {
  // The permutation must start sorted, or next_permutation would stop before all six. A 2 x 2 x 1
  // item leaves three distinct turns, the one with depth 1 first.
  std::array<double, 3> s{item.width, item.height, item.depth};
  std::vector<Dims> out;
  std::array<int, 3> perm{0, 1, 2};
  do {
    const Dims d{s[perm[0]], s[perm[1]], s[perm[2]]};
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const Dims& o) { return o.w == d.w && o.h == d.h && o.d == d.d; });
    if (!seen) out.push_back(d);
  } while (std::next_permutation(perm.begin(), perm.end()));
  std::stable_sort(out.begin(), out.end(), [](const Dims& a, const Dims& b) { return a.d < b.d; });
  return out;
}

class Packer {
 public:
  explicit Packer(const Container& c) : c_(c) {}

  bool place(const Item& item) {
    // The weight grows only when a box is placed, so a lighter item may still be taken after a
    // heavy one is refused.
    if (weight_ + item.weight > c_.max_weight) return false;
    const std::vector<Dims> options = turns(item);
    // Points come before turns: an upright turn at a low point beats a flat one higher up. `add`
    // changes the list being walked, so the loop must end right after it.
    for (const Point& p : points_) {
      for (const Dims& d : options) {
        const PlacedItem candidate{item.name, d.w, d.h, d.d, p.x, p.y, p.z, item.weight};
        if (fits(candidate)) {
          add(candidate);
          return true;
        }
      }
    }
    return false;
  }

  std::vector<PlacedItem> placed;

 private:
  // Only the far walls need a test, as no point has a negative coordinate.
  bool inside(const PlacedItem& b) const {
    return b.x + b.width <= c_.width + eps && b.y + b.height <= c_.height + eps && b.z + b.depth <= c_.depth + eps;
  }

  // On the floor, or with the centre of its bottom face over the top of a box just below.
  bool supported(const PlacedItem& b) const {
    // A box may overhang by up to half: one 4 wide at x = 0 has its centre at 2 and still rests on
    // a box reaching from 0 to 2.
    if (b.z <= eps) return true;
    const double cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    return std::any_of(placed.begin(), placed.end(), [&](const PlacedItem& s) {
      return std::abs(s.z + s.depth - b.z) <= eps && cx >= s.x - eps && cx <= s.x + s.width + eps &&
             cy >= s.y - eps && cy <= s.y + s.height + eps;
    });
  }

  bool fits(const PlacedItem& b) const {
    return inside(b) && supported(b) &&
           std::none_of(placed.begin(), placed.end(), [&](const PlacedItem& o) { return overlap(b, o); });
  }

  // How far a point can slide towards smaller y (or x) before it meets a box beside it.
  double slide_y(double x, double y, double z) const {
    // With no box in the way the point slides to the wall at 0. From y = 3, a box covering y 0 to
    // 2 at the same x and z stops it at 2.
    double to = 0;
    for (const PlacedItem& o : placed) {
      if (x >= o.x - eps && x < o.x + o.width - eps && z >= o.z - eps && z < o.z + o.depth - eps &&
          o.y + o.height <= y + eps)
        to = std::max(to, o.y + o.height);
    }
    return to;
  }
  double slide_x(double x, double y, double z) const {
    double to = 0;
    for (const PlacedItem& o : placed) {
      if (y >= o.y - eps && y < o.y + o.height - eps && z >= o.z - eps && z < o.z + o.depth - eps &&
          o.x + o.width <= x + eps)
        to = std::max(to, o.x + o.width);
    }
    return to;
  }

  void add(const PlacedItem& b) {
    placed.push_back(b);
    weight_ += b.weight;
    const double right = b.x + b.width, back = b.y + b.height, top = b.z + b.depth;
    // Exact comparison works because the box took its coordinates unchanged from the point. Other
    // points that the box now covers stay listed; `fits` turns them down by overlap.
    std::erase_if(points_, [&](const Point& p) { return p.x == b.x && p.y == b.y && p.z == b.z; });
    // The new box is already in `placed` but does not stop its own slides, as its span excludes
    // its far end. A first box of 2 x 1 x 1 in a roomy container leaves (2,0,0), (0,1,0) and
    // (0,0,1); both slid points are duplicates.
    for (const Point& p : {Point{right, b.y, b.z}, Point{b.x, back, b.z}, Point{b.x, b.y, top},
                           Point{right, slide_y(right, b.y, b.z), b.z}, Point{slide_x(b.x, back, b.z), back, b.z}}) {
      insert(p);
    }
  }

  void insert(const Point& p) {
    if (p.x > c_.width - eps || p.y > c_.height - eps || p.z > c_.depth - eps) return;
    const auto at = std::lower_bound(points_.begin(), points_.end(), p,
                                     [](const Point& a, const Point& b) { return a.key() < b.key(); });
    // Only exact duplicates are dropped; points a rounding error apart both stay and merely cost
    // extra tries.
    if (at != points_.end() && at->key() == p.key()) return;
    points_.insert(at, p);
  }

  // Held by reference, so the container must outlive the packer.
  const Container& c_;
  double weight_ = 0;
  // Kept sorted by `key`, which the binary search in `insert` relies on.
  std::vector<Point> points_{Point{0, 0, 0}};
};

}  // namespace

Packing pack(const Container& container, const std::vector<Item>& items, bool bigger_first) {
  check(container);
  // Every item is checked before the first is placed, so bad input throws instead of giving a
  // partial packing.
  for (const Item& item : items) check(item);
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  if (bigger_first) {
    const auto volume = [&](std::size_t i) { return items[i].width * items[i].height * items[i].depth; };
    // Stable, so items of equal volume keep the caller's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume(a) > volume(b); });
  }
  Packer packer(container);
  Packing result;
  for (std::size_t i : order) {
    if (!packer.place(items[i])) result.unfitted.push_back(items[i]);
  }
  result.placed = std::move(packer.placed);
  return result;
}

}  // namespace vantorel::packing
