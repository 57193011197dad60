#pragma once
// Packing of boxes into one container: every placed box lies inside the container, axis-aligned,
// overlaps no other, and rests on the floor or on the top of another box with its centre over
// that support, so the stack stands under gravity. The total weight stays within the limit.
#include <string>
#include <vector>

namespace vantorel::packing {

struct Container {
  std::string name;
  double width = 0;   // along x
  double height = 0;  // along y
  double depth = 0;   // along z, the up direction
  double max_weight = 0;
};

struct Item {
  std::string name;
  double width = 0;
  double height = 0;
  double depth = 0;
  double weight = 0;
};

// An item as placed: its dimensions along the container's x, y and z (an item may be turned),
// and its corner of smallest coordinates relative to the container's such corner.
struct PlacedItem {
  std::string name;
  double width = 0;
  double height = 0;
  double depth = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  double weight = 0;
};

struct Packing {
  std::vector<PlacedItem> placed;  // in placing order
  std::vector<Item> unfitted;      // in the order they were tried
};

// Places items one after another (the biggest by volume first when `bigger_first`, else in the
// given order), each at the lowest, then frontmost, then leftmost free corner point where it
// fits, lying as flat as it can there. Throws std::invalid_argument for a container or an item
// whose sizes are not finite and non-negative (items: positive) or whose weight is negative.
Packing pack(const Container& container, const std::vector<Item>& items, bool bigger_first);

// Tolerance for touching faces in metres.
inline constexpr double contact_tolerance = 1e-9;

}  // namespace vantorel::packing
