/*
 * Judges a packing only from the container, the given items and the result, without relying on how
 * the packer works. contract_violations collects its findings as text instead of stopping at the
 * first, so a failed test shows them together. shelf_count gives the number of boxes that a plain
 * row-by-row filling holds, as a lower bound for comparison.
 */
#pragma once
// What every packing must satisfy, as a list of violations (empty when it holds), and the
// layer-by-layer shelf packing that a dense packing must at least match.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "objects/sources/bin_packing.h"

namespace vantorel::testing {

inline double volume(const packing::Item& i) { return i.width * i.height * i.depth; }
inline double volume(const packing::PlacedItem& i) { return i.width * i.height * i.depth; }

inline std::vector<std::string> contract_violations(const packing::Container& c, const std::vector<packing::Item>& items,
                                                    const packing::Packing& result, bool bigger_first) {
  // The slack absorbs rounding in sums of sides: 0.1 + 0.1 + 0.1 is slightly more than 0.3 in
  // floating point, yet three such boxes fill a side of 0.3.
  constexpr double eps = 1e-9;
  std::vector<std::string> bad;
  std::map<std::string, const packing::Item*> by_name;
  // Names must be unique, since a later item would replace an earlier one of the same name.
  for (const auto& i : items) by_name[i.name] = &i;
  if (result.placed.size() + result.unfitted.size() != items.size()) bad.push_back("items lost or duplicated");
  double weight = 0;
  for (std::size_t n = 0; n < result.placed.size(); ++n) {
    const packing::PlacedItem& p = result.placed[n];
    const auto it = by_name.find(p.name);
    if (it == by_name.end()) {
      bad.push_back(p.name + " was not given");
      continue;
    }
    const packing::Item& item = *it->second;
    // Sorting the sides lets a box be turned: 0.3 x 0.05 x 0.1 placed as 0.05 x 0.3 x 0.1 counts
    // as unchanged. The comparison is exact because turning only swaps the sides.
    std::array<double, 3> given{item.width, item.height, item.depth}, placed{p.width, p.height, p.depth};
    std::sort(given.begin(), given.end());
    std::sort(placed.begin(), placed.end());
    if (given != placed || p.weight != item.weight) bad.push_back(p.name + " changed its size or weight");
    if (p.x < -eps || p.y < -eps || p.z < -eps || p.x + p.width > c.width + eps || p.y + p.height > c.height + eps ||
        p.z + p.depth > c.depth + eps)
      bad.push_back(p.name + " sticks out of the container");
    weight += p.weight;
    // Boxes that merely touch count as apart. Two boxes overlap only if their ranges overlap on
    // all three axes.
    const auto apart = [&](double a0, double a1, double b0, double b1) { return a1 <= b0 + eps || b1 <= a0 + eps; };
    // Looking back at earlier boxes only tests each pair once.
    for (std::size_t m = 0; m < n; ++m) {
      const packing::PlacedItem& q = result.placed[m];
      if (!apart(p.x, p.x + p.width, q.x, q.x + q.width) && !apart(p.y, p.y + p.height, q.y, q.y + q.height) &&
          !apart(p.z, p.z + p.depth, q.z, q.z + q.depth))
        bad.push_back(p.name + " overlaps " + q.name);
    }
    // A box needs support under its centre, not under its whole base, so it may hang over an edge
    // by less than half.
    const double cx = p.x + p.width / 2, cy = p.y + p.height / 2;
    const bool on_floor = std::abs(p.z) <= eps;
    const bool on_box = std::any_of(result.placed.begin(), result.placed.end(), [&](const packing::PlacedItem& s) {
      return std::abs(s.z + s.depth - p.z) <= eps && cx >= s.x - eps && cx <= s.x + s.width + eps &&
             cy >= s.y - eps && cy <= s.y + s.height + eps;
    });
    if (!on_floor && !on_box) bad.push_back(p.name + " floats: nothing under its centre");
    // A turned box multiplies the same sides in another order, which can change the last digits of
    // its volume; the tiny slack allows for that.
    if (bigger_first && n > 0 && volume(p) > volume(result.placed[n - 1]) + 1e-15)
      bad.push_back(p.name + " placed after a smaller item");
  }
  if (weight > c.max_weight + eps) bad.push_back("too heavy");
  return bad;
}

// Layers along z, rows along y, items along x, in the given order without turning; an item that
// does not fit the open row, a new row or a new layer is left out.
inline std::size_t shelf_count(const packing::Container& c, const std::vector<packing::Item>& items) {
  constexpr double eps = 1e-9;
  double x = 0, y = 0, z = 0, row_h = 0, layer_d = 0;
  std::size_t count = 0;
  for (const auto& i : items) {
    // Oversized items are skipped before they can open a row or a layer for nothing.
    if (i.width > c.width + eps || i.height > c.height + eps || i.depth > c.depth + eps) continue;
    // The order matters: y moves on by the height of the full row before that height is reset. The
    // next line does the same with z and the layer's depth. Boxes of 0.1 x 0.1 x 0.05 in a cube of
    // 0.3 thus lie three to a row, three rows to a layer and six layers high, room for 54.
    if (x + i.width > c.width + eps) x = 0, y += row_h, row_h = 0;
    if (y + i.height > c.height + eps) x = 0, y = 0, row_h = 0, z += layer_d, layer_d = 0;
    if (z + i.depth > c.depth + eps) continue;
    x += i.width;
    row_h = std::max(row_h, i.height);
    layer_d = std::max(layer_d, i.depth);
    ++count;
  }
  return count;
}

}  // namespace vantorel::testing
