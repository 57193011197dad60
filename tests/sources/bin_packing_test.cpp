/*
 * Packs boxes into a container and checks the result in three ways: fixed cases with known counts,
 * the order of placement, and random draws compared with a simple shelf packing. The fixed cases
 * and the draws are also passed through contract_violations, so a high count does not hide
 * overlapping or floating boxes. The helpers build item lists whose order and names matter, since
 * packing can follow the given order and results are matched by name.
 */
#include <iostream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objects/sources/bin_packing.h"
#include "packing_check.h"
#include "scene/random_source.h"

namespace vantorel {
namespace {

using packing::Container;
using packing::Item;
using ::testing::IsEmpty;

// The running number makes the names unique, which contract_violations needs to find each item
// again.
std::vector<Item> copies(const std::string& prefix, int n, double w, double h, double d, double weight = 0.1) {
  std::vector<Item> out;
  for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), w, h, d, weight});
  return out;
}

// The items of b come after those of a, which decides who is packed first when bigger_first is
// false.
std::vector<Item> joined(std::vector<Item> a, const std::vector<Item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// One packing with its expected result. The unfitted names are compared in order, not as a set.
struct Case {
  std::string what;
  Container container;
  std::vector<Item> items;
  bool bigger_first;
  std::size_t placed;
  std::vector<std::string> unfitted;
};

TEST(BinPacking, KeepsTheContractAndLeavesOutWhatDoesNotFit) {
  // With a limit of 0.25, two items of 0.1 weigh 0.2 and a third would make 0.3, so three are left
  // over. In the post and slab cases the slab covers the whole floor and must lie on top if the
  // post comes first. Its centre at 0.15 is then beyond the post, which ends at 0.1, so it is left
  // out. Packed first, the slab carries the post.
  const std::vector<Case> cases{
      {"eight cubes fill the container exactly", {"c", 0.2, 0.2, 0.2, 70}, copies("cube", 8, 0.1, 0.1, 0.1), true, 8, {}},
      {"a ninth cube has no room", {"c", 0.2, 0.2, 0.2, 70}, copies("cube", 9, 0.1, 0.1, 0.1), false, 8, {"cube8"}},
      {"too big in every turn", {"c", 0.3, 0.3, 0.3, 70},
       joined(copies("small", 2, 0.1, 0.1, 0.1), {{"huge", 0.4, 0.1, 0.1, 0.1}}), true, 2, {"huge"}},
      {"the weight limit", {"c", 1, 1, 1, 0.25}, copies("w", 5, 0.1, 0.1, 0.1), true, 2, {"w2", "w3", "w4"}},
      {"an empty container", {"c", 0, 0, 0, 70}, copies("e", 3, 0.1, 0.1, 0.1), true, 0, {"e0", "e1", "e2"}},
      {"a long item is turned to fit", {"c", 0.05, 0.3, 0.1, 70}, {{"long", 0.3, 0.05, 0.1, 0.1}}, true, 1, {}},
      {"a wide item does not hang over a small one", {"c", 0.3, 0.3, 0.2, 70},
       joined(copies("post", 1, 0.1, 0.1, 0.1), {{"slab", 0.3, 0.3, 0.1, 0.1}}), false, 1, {"slab"}},
      {"a slab first carries the small one", {"c", 0.3, 0.3, 0.2, 70},
       joined(copies("post", 1, 0.1, 0.1, 0.1), {{"slab", 0.3, 0.3, 0.1, 0.1}}), true, 2, {}},
      {"no items", {"c", 0.3, 0.3, 0.3, 70}, {}, true, 0, {}},
  };
  for (const Case& c : cases) {
    const packing::Packing result = packing::pack(c.container, c.items, c.bigger_first);
    EXPECT_THAT(testing::contract_violations(c.container, c.items, result, c.bigger_first), IsEmpty()) << c.what;
    EXPECT_EQ(result.placed.size(), c.placed) << c.what;
    EXPECT_EQ(names(result.unfitted), c.unfitted) << c.what;
  }
}

TEST(BinPacking, BiggerFirstOrdersByVolumeElseKeepsTheGivenOrder) {
  const Container c{"c", 1, 1, 1, 70};
  // The volumes are 0.001, 0.027 and 0.008, and the items are given in neither rising nor falling
  // order, so the two modes give different results.
  const std::vector<Item> items{{"small", 0.1, 0.1, 0.1, 0.1}, {"big", 0.3, 0.3, 0.3, 0.1}, {"mid", 0.2, 0.2, 0.2, 0.1}};
  const auto order = [&](bool bigger_first) {
    std::vector<std::string> out;
    for (const auto& p : packing::pack(c, items, bigger_first).placed) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(order(true), (std::vector<std::string>{"big", "mid", "small"}));
  EXPECT_EQ(order(false), (std::vector<std::string>{"small", "big", "mid"}));
}

// The stacker's draw: sizes around 0.1 x 0.1 x 0.05 with up to 20 % deviation in x and y.
std::vector<Item> stacker_items(RandomSource& random, int deviation_x, int deviation_y) {
  std::vector<Item> items;
  for (int i = 0; i < 50; ++i) {
    // The deviations are percentages: a draw of -20 gives 0.1 - 0.2 * 0.1 = 0.08. The cast comes
    // before the division so that the fraction is kept. Width is drawn before height, and changing
    // that order would change the items a seed gives.
    const double w = 0.1 + (static_cast<double>(random.uniform(-deviation_x, deviation_x)) / 100) * 0.1;
    const double h = 0.1 + (static_cast<double>(random.uniform(-deviation_y, deviation_y)) / 100) * 0.1;
    items.push_back({"item" + std::to_string(i), w, h, 0.05, 0.1});
  }
  return items;
}

TEST(BinPacking, StackerDrawsPackAtLeastAsDenselyAsShelves) {
  const Container c{"large-box", 0.3, 0.3, 0.3, 70};
  const std::pair<int, int> deviations[] = {{20, 20}, {0, 0}, {5, 20}, {40, 10}};
  for (const auto& [dx, dy] : deviations) {
    std::size_t ours = 0, shelves = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      RandomSource random(seed);
      const std::vector<Item> items = stacker_items(random, dx, dy);
      const packing::Packing result = packing::pack(c, items, true);
      // The contract is asserted before the counts are compared, because a packing that breaks it
      // could hold more boxes than is possible.
      ASSERT_THAT(testing::contract_violations(c, items, result, true), IsEmpty()) << seed;
      std::vector<Item> sorted = items;
      // shelf_count takes items as they come, so it is given the same bigger-first order. The
      // stable sort keeps equal volumes in their drawn order, which matters for the deviation of
      // 0, where all boxes are alike.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Item& a, const Item& b) { return testing::volume(a) > testing::volume(b); });
      const std::size_t shelf = testing::shelf_count(c, sorted);
      EXPECT_GE(result.placed.size(), shelf) << "deviation " << dx << "/" << dy << " seed " << seed;
      ours += result.placed.size();
      shelves += shelf;
    }
    // The divisor 10.0 is the number of seeds in the loop above and has to change with it.
    std::cout << "deviation " << dx << " % x " << dy << " %: of 50 boxes, " << ours / 10.0 << " packed and " << shelves / 10.0
              << " by shelves, mean of 10 draws\n";
  }
}

TEST(BinPacking, RejectsSizesThatAreNotFiniteAndNonNegative) {
  const Container good{"c", 1, 1, 1, 70};
  const Item item{"i", 0.1, 0.1, 0.1, 0.1};
  // An item side of 0 is refused, whereas a container with sides of 0 is accepted, as the empty
  // container case above shows.
  const std::vector<std::pair<Container, Item>> cases{
      {{"c", -1, 1, 1, 70}, item},
      {{"c", 1, std::nan(""), 1, 70}, item},
      {good, {"i", 0, 0.1, 0.1, 0.1}},
      {good, {"i", 0.1, -0.1, 0.1, 0.1}},
      {good, {"i", 0.1, 0.1, INFINITY, 0.1}},
      {good, {"i", 0.1, 0.1, 0.1, -1}},
  };
  for (const auto& [container, bad] : cases) {
    EXPECT_THROW(packing::pack(container, {bad}, true), std::invalid_argument) << bad.name;
  }
}

}  // namespace
}  // namespace vantorel
