/*
 * Checks that a Stacker draws box sizes and packs them into its area at construction, and later
 * builds that fixed layout as bodies. A direct generate builds the whole stack at once, while the
 * signal queues one box per step and then an output step. The layout serves as the reference: it
 * is held against the packing rules, the nominal sizes and, box by box in the same order, the
 * bodies in the engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stale_result.h"
#include "engine/engine.h"
#include "objects/sources/stacker.h"
#include "packing_check.h"
#include "source_fixture.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::none_result;

class StackerTest : public testing::SourceTest {
 protected:
  Stacker& stacker(const std::string& own_keys = "{}", const std::string& pos = "[0, 0, 0]") {
    return add<Stacker>("Stacker", own_keys, pos);
  }
  // Centres of the bodies, as the engine has them.
  std::vector<Eigen::Vector3d> centres(const std::vector<int>& bodies) const {
    std::vector<Eigen::Vector3d> out;
    for (int b : bodies) out.push_back(scene.engine().get_base_position_and_orientation(b).position);
    return out;
  }
};

TEST_F(StackerTest, RecordDefaultsInTheirOrder) {
  Stacker& s = stacker();
  EXPECT_EQ(to_json(s.properties(), JsonStyle::Reply),
            R"({"kind": "Stacker", "name": "source", "base": "models/block.urdf", "pos": [0, 0, 0], )"
            R"("rot": [0, 0, 0], "scale": [1, 1, 1], "user_data": "", "workpiece_texture": "", )"
            R"("area": [0.3, 0.3, 0.3], "box_size": [0.1, 0.1, 0.05], "random_factor": [0.2, 0.2, 0.0]})");
  EXPECT_TRUE(s.idle());
}

TEST_F(StackerTest, TheLayoutPacksTheDrawnItemsIntoTheArea) {
  Stacker& s = stacker(R"({"area": [0.4, 0.3, 0.2]})", "[1, 2, 0.5]");
  // The position is the middle of the area's floor: x is 1 - 0.4 / 2 = 0.8, y is 2 - 0.3 / 2 =
  // 1.85, and z stays 0.5.
  EXPECT_EQ(s.lower_left(), Eigen::Vector3d(0.8, 1.85, 0.5));
  ASSERT_FALSE(s.layout().empty());
  const packing::Container c{"large-box", 0.4, 0.3, 0.2, 70};
  std::vector<packing::Item> items;
  // The layout holds placed boxes only, so the items are rebuilt from it and the list of unplaced
  // ones is passed empty.
  for (const auto& p : s.layout()) items.push_back({p.name, p.width, p.height, p.depth, p.weight});
  EXPECT_THAT(testing::contract_violations(c, items, {s.layout(), {}}, true), ::testing::IsEmpty());
  for (const auto& p : s.layout()) {
    EXPECT_THAT(p.name, ::testing::MatchesRegex("item([0-9]|[1-4][0-9])"));
    EXPECT_EQ(p.weight, 0.1);
  }
}

// A side is nominal * (1 + r / 100) with a whole r, no further from 0 than the factor in
// hundredths rounded to the nearest: 0.07 allows 7 and 0.005 allows 1. A width of 0.107 thus reads
// back as r = 7. The area of 5 has room for all fifty boxes, so none escapes the check.
TEST_F(StackerTest, SizesAreDrawnInWholeHundredthsOfTheNominalSize) {
  struct Case {
    std::string factor;
    std::array<int, 3> bound;
  };
  const Case cases[] = {
      {"[0, 0, 0]", {0, 0, 0}},
      {"[0.2, 0.2, 0.0]", {20, 20, 0}},
      {"[0.07, 0.005, 0.5]", {7, 1, 50}},  // 7.000000000000001 and 0.5 rounded
  };
  for (const Case& c : cases) {
    Stacker& s = stacker(R"({"random_factor": )" + c.factor + R"(, "area": [5, 5, 5]})");
    ASSERT_EQ(s.layout().size(), 50u) << c.factor;
    const double nominal[3] = {0.1, 0.1, 0.05};
    std::array<int, 3> widest{0, 0, 0};
    for (const auto& p : s.layout()) {
      const double size[3] = {p.width, p.height, p.depth};
      for (int k = 0; k < 3; ++k) {
        const double r = (size[k] - nominal[k]) / nominal[k] * 100;
        EXPECT_NEAR(r, std::round(r), 1e-6) << c.factor;
        widest[k] = std::max(widest[k], static_cast<int>(std::abs(std::round(r))));
      }
    }
    // An upper bound only, since the draws need not reach the limit.
    for (int k = 0; k < 3; ++k) EXPECT_LE(widest[k], c.bound[k]) << c.factor << " " << k;
    // Without variation the sizes must equal the nominal ones exactly, not just nearly.
    if (c.bound[0] == 0) {
      using Size = std::array<double, 3>;
      for (const auto& p : s.layout()) EXPECT_EQ((Size{p.width, p.height, p.depth}), (Size{0.1, 0.1, 0.05}));
    }
    scene.registry().remove("source");
  }
}

// A factor of 1 could shrink a side by 100 hundredths to nothing, so it is refused like a negative
// one. A negative area is reported in terms of the container. Failed construction registers
// nothing, so the name stays free for the next case.
TEST_F(StackerTest, BadSizesFailConstruction) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"random_factor": [-0.1, 0, 0]})", "Stacker 'source' random_factor[0] is -0.100000"},
      {R"({"random_factor": [1, 0, 0]})", "Stacker 'source' random_factor[0] is 1.000000"},
      {R"({"box_size": [0, 0.1, 0.1]})", "Stacker 'source' box_size[0] is 0.000000"},
      {R"({"area": [0.3, 0.3]})", "Stacker 'source' area must be three numbers, got [0.3, 0.3]"},
      {R"({"area": [-1, 1, 1]})", "the container 'large-box' width is -1.000000"},
  };
  for (const auto& [keys, message] : cases)
    EXPECT_THAT(([&, keys = keys] { stacker(keys); }), ThrowsMessage<std::invalid_argument>(HasSubstr(message))) << keys;
}

// Width and height shrink to 0.08 at the least, so no box fits into 0.05 in any orientation; the
// signal then queues just the output step.
TEST_F(StackerTest, AnAreaSmallerThanEveryBoxGivesAnEmptyLayout) {
  Stacker& s = stacker(R"({"area": [0.05, 0.05, 0.05]})");
  EXPECT_TRUE(s.layout().empty());
  ops::call(s, "generate", {}, {});
  EXPECT_TRUE(s.objs().empty());
  testing::set_stale_result(s, Value::tuple({Value("before")}));
  signal(s, "signal_generate");
  steps(1);
  EXPECT_TRUE(s.idle());
  EXPECT_EQ(s.result(), none_result);
}

TEST_F(StackerTest, TheSignalBuildsOneBoxPerStepThenOutputs) {
  Stacker& s = stacker();
  const std::size_t n = s.layout().size();
  testing::set_stale_result(s, Value::tuple({Value("before")}));
  signal(s, "signal_generate");
  for (std::size_t step = 1; step <= n; ++step) {
    steps(1);
    EXPECT_EQ(s.objs().size(), step);
  }
  EXPECT_FALSE(s.idle());
  EXPECT_EQ(steps_until([&] { return s.idle(); }, 5), 1) << "busy for n + 1 steps";
  EXPECT_EQ(s.result(), none_result);
}

// The corner is fixed at construction, 0.5 - 0.3 / 2 = 0.35, and set_pos does not move it. The
// layout gives each box's low corner, so half its size is added to reach the centre.
TEST_F(StackerTest, GenerateBuildsTheSameBoxesEachTimeAroundTheConstructionPosition) {
  Stacker& s = stacker("{}", "[0.5, 0.5, 0]");
  ops::call(s, "set_pos", {Value::list({3, 3, 0})}, {});
  ops::call(s, "generate", {}, {});
  const std::vector<Eigen::Vector3d> first = centres(s.objs());
  ASSERT_EQ(first.size(), s.layout().size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto& p = s.layout()[i];
    EXPECT_NEAR((first[i] - Eigen::Vector3d(0.35 + p.x + p.width / 2, 0.35 + p.y + p.height / 2, p.z + p.depth / 2)).norm(), 0, 1e-12);
    const engine::Aabb box = scene.engine().get_aabb(s.objs()[i]);
    EXPECT_NEAR(box.max.x() - box.min.x(), p.width, 1e-3);
    EXPECT_NEAR(box.max.z() - box.min.z(), p.depth, 1e-3);
  }
  // A second call appends a full set to objs(); drawing the sizes anew would make the centres
  // differ.
  ops::call(s, "generate", {}, {});
  ASSERT_EQ(s.objs().size(), 2 * first.size());
  const std::vector<Eigen::Vector3d> again = centres({s.objs().begin() + first.size(), s.objs().end()});
  EXPECT_EQ(again, first);
}

TEST_F(StackerTest, TheBuiltStackStandsUnderGravity) {
  Stacker& s = stacker();
  ops::call(s, "set_pos", {Value::list({5, 5, 0.1})}, {});  // the model out of the way
  ops::call(s, "generate", {}, {});
  const std::vector<Eigen::Vector3d> built = centres(s.objs());
  steps(180);
  const std::vector<Eigen::Vector3d> after = centres(s.objs());
  for (std::size_t i = 0; i < built.size(); ++i) EXPECT_LT((after[i] - built[i]).norm(), 0.01) << s.layout()[i].name;
}

// Boxes from generate and from a signal interrupted after three steps are both dropped by restore,
// along with the queue.
TEST_F(StackerTest, RestoreRemovesTheBoxesAndDestructionLeavesThem) {
  Stacker& s = stacker();
  ops::call(s, "generate", {}, {});
  signal(s, "signal_generate");
  steps(3);
  const std::vector<int> built = s.objs();
  scene.restore();
  EXPECT_TRUE(s.idle());
  EXPECT_TRUE(s.objs().empty());
  for (int body : built) EXPECT_FALSE(scene.engine().has_body(body));
  ops::call(s, "generate", {}, {});
  const std::vector<int> kept = s.objs();
  scene.registry().remove("source");
  for (int body : kept) EXPECT_TRUE(scene.engine().has_body(body));
}

}  // namespace
}  // namespace vantorel
