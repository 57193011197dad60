/*
 * Checks the bookkeeping of debug lines and point sets: ids, lifetimes and the revision number of
 * the points. Lifetimes run on the time passed to advance, and a lifetime of 0 keeps an item until
 * it is removed or cleared.
 */
#include "engine/debug_items.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vantorel::engine {
namespace {

int add_line(DebugItems& items, double lifetime) { return items.add_line({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 1, lifetime); }
int add_points(DebugItems& items, double lifetime) {
  return items.add_points({{0, 0, 0}, {0, 1, 0}}, {{1, 1, 1}, {0, 0, 0}}, 2, lifetime);
}

TEST(DebugItems, LinesAndPointsShareOneCounterThatRemovalDoesNotRewind) {
  DebugItems items;
  EXPECT_EQ(add_line(items, 0), 0);
  EXPECT_EQ(add_points(items, 0), 1);
  EXPECT_TRUE(items.remove(1));
  EXPECT_EQ(add_line(items, 0), 2);
  // Removing an id that is already gone, or was never given out, returns false and does not throw.
  EXPECT_FALSE(items.remove(1));
  EXPECT_FALSE(items.remove(99));
  EXPECT_EQ(items.lines().size(), 2u);
  EXPECT_TRUE(items.point_sets().empty());
}

TEST(DebugItems, ClearRemovesEverythingAndRestartsIds) {
  DebugItems items;
  add_line(items, 0);
  add_points(items, 2);
  items.clear();
  EXPECT_TRUE(items.lines().empty());
  EXPECT_TRUE(items.point_sets().empty());
  EXPECT_EQ(add_line(items, 0), 0);
  items.advance(5);  // the cleared item's lifetime no longer touches the new id 0
  EXPECT_EQ(items.lines().size(), 1u);
}

TEST(DebugItems, LifetimeCountsSimulatedSteps) {
  DebugItems items;
  const int forever = add_line(items, 0);
  const int line = add_line(items, 1.0);
  const int points = add_points(items, 0.5);
  // 119 / 240 is about 0.496, just short of 0.5. 1/240 has no exact binary form, so the expiry
  // must land on step 120 despite the rounding gathered in the sum.
  for (int i = 0; i < 119; ++i) items.advance(1.0 / 240);
  EXPECT_EQ(items.point_sets().count(points), 1u);
  items.advance(1.0 / 240);  // 120 steps of 1/240 s: half a second has passed
  EXPECT_EQ(items.point_sets().count(points), 0u);
  for (int i = 0; i < 119; ++i) items.advance(1.0 / 240);
  EXPECT_EQ(items.lines().count(line), 1u);
  items.advance(1.0 / 240);
  EXPECT_EQ(items.lines().count(line), 0u);
  // Items added later count from their own moment.
  const int late = add_line(items, 0.25);
  // A full second has already passed, so a lifetime measured from the start and not from the add
  // would have run out here.
  items.advance(0.2);
  EXPECT_EQ(items.lines().count(late), 1u);
  items.advance(0.05);
  EXPECT_EQ(items.lines().count(late), 0u);
  EXPECT_EQ(items.lines().count(forever), 1u);
}

TEST(DebugItems, PointsNeedOneColourPerPositionAndBumpTheRevision) {
  DebugItems items;
  EXPECT_THROW(items.add_points({{0, 0, 0}}, {}, 1, 0), std::invalid_argument);
  const auto r0 = items.points_revision();
  const int id = add_points(items, 0);
  EXPECT_NE(items.points_revision(), r0);
  const auto r1 = items.points_revision();
  add_line(items, 0);
  // Lines leave the revision alone; adding or removing a point set changes it.
  EXPECT_EQ(items.points_revision(), r1);
  items.remove(id);
  EXPECT_NE(items.points_revision(), r1);
}

}  // namespace
}  // namespace vantorel::engine
