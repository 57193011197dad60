/*
 * Drives a Placer through a stepped scene and checks what it spawns, when it reports and what it
 * cleans up. Tests start it with the signal or with generate, then advance physics by hand and
 * look at the queue, the bodies and the result. The signal queues spawn steps, then a settle check
 * and an output step; generate queues the spawn steps alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stale_result.h"
#include "engine/engine.h"
#include "geometry/rotations.h"
#include "objects/sources/placer.h"
#include "source_fixture.h"
#include "value/literal_reader.h"

namespace vantorel {
namespace {
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::failed_result;
using testing::lego;
using testing::none_result;

class PlacerTest : public testing::SourceTest {
 protected:
  Placer& placer(const std::string& own_keys = "{}") {
    return add<Placer>("Placer", merged(own_keys));
  }
  static std::string merged(const std::string& own_keys) {
    Value keys = parse_json(own_keys);
    // A workpiece that the test names is kept; the missing-model and wrong-type cases rely on it.
    if (!keys.as_record().contains("workpiece")) keys.as_record().set("workpiece", lego);
    return to_json(keys, JsonStyle::Reply);
  }
};

// Uses add() directly, because placer() would fill in a workpiece and hide the default. JSON text
// is compared, so key order counts as well as values.
TEST_F(PlacerTest, RecordDefaultsInTheirOrder) {
  Placer& p = add<Placer>("Placer");
  EXPECT_EQ(to_json(p.properties(), JsonStyle::Reply),
            R"({"kind": "Placer", "name": "source", "base": "models/block.urdf", "pos": [2, 2, 0.1], )"
            R"("rot": [0, 0, 0], "scale": [1, 1, 1], "user_data": "", "workpiece": "workpieces/lego/lego.urdf", )"
            R"("center": [0, 0, 0], "interval": 1, "amount": 10, "workpiece_texture": ""})");
  EXPECT_TRUE(p.idle());
  EXPECT_EQ(p.result(), none_result);
}

TEST_F(PlacerTest, SpawnsOnceEveryIntervalCountedInWholeSteps) {
  Placer& p = placer(R"({"amount": 3, "center": [0, 0, 0.5]})");
  signal(p, "signal_generate");
  const auto spawned = [&](std::size_t n) { return [&p, n] { return p.objs().size() == n; }; };
  // An interval of 1 spans 180 steps and the spawn lands on the one after, hence 181; 0.5 gives 90
  // + 1 = 91.
  EXPECT_EQ(steps_until(spawned(1), 400), 181);
  // Two spawns are still queued and the new interval applies to both, so the wait is not fixed at
  // the signal.
  ops::call(p, "set_interval", {Value(0.5)}, {});
  EXPECT_EQ(steps_until(spawned(2), 400), 91);
  EXPECT_EQ(steps_until(spawned(3), 400), 91);
  EXPECT_EQ(p.action_queue().size(), 2u) << "the settle check and the output step follow";
}

TEST_F(PlacerTest, SpawnsAtTheCenterWithDrawnHundredthsOfRadians) {
  Placer& p = placer(R"({"amount": 1, "interval": 0, "center": [0.3, -0.2, 1.0]})");
  // Seeded like the fixture's scene, so it replays the three draws of the spawn as long as nothing
  // draws from the scene earlier. A draw of 157 becomes 1.57 radians.
  RandomSource same(7);
  Eigen::Vector3d angles;
  for (int k = 0; k < 3; ++k) angles[k] = static_cast<double>(same.uniform(0, 314)) / 100;
  ops::call(p, "generate", {}, {});
  steps(1);
  ASSERT_EQ(p.objs().size(), 1u);
  EXPECT_TRUE(p.idle()) << "generate() queues spawn steps only";
  const auto pose = scene.engine().get_base_position_and_orientation(p.objs()[0]);
  EXPECT_NEAR((pose.position - Eigen::Vector3d(0.3, -0.2, 1.0)).norm(), 0, 1e-3);
  EXPECT_NEAR(pose.orientation.angularDistance(geometry::quat_from_euler(angles)), 0, 1e-6);
  EXPECT_THAT(scene.engine().get_base_velocity(p.objs()[0]).linear.z(), ::testing::Lt(0)) << "a free body falls";
}

// Rest is judged by the sum of linear and angular speed, limit included: 0.05 + 0.031 = 0.081 is
// too fast although each part alone is below 0.08. The output step writes its result either way,
// but after a failed check the queue is not yet empty.
TEST_F(PlacerTest, OutputAfterTheFirstSettleCheckAndMoreChecksWhileFaster) {
  struct Case {
    Eigen::Vector3d linear, angular;
    bool settled;
  };
  const Case cases[] = {
      {{0.08, 0, 0}, {0, 0, 0}, true},
      {{0, 0, 0}, {0, 0, 0.08}, true},
      {{0.05, 0, 0}, {0, 0.031, 0}, false},
      {{0, 0.0801, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Placer& p = placer(R"({"amount": 1, "interval": 0, "center": [0, 0, 1]})");
    signal(p, "signal_generate");
    steps(1);  // spawn
    // Replaces the speed gained by falling, so that the check sees the exact figures of the case.
    scene.engine().reset_base_velocity(p.objs()[0], c.linear, c.angular);
    steps(1);  // settle check
    testing::set_stale_result(p, Value::tuple({Value("before")}));
    steps(1);  // output
    EXPECT_EQ(p.result(), none_result);
    EXPECT_EQ(p.idle(), c.settled) << c.linear.transpose() << " " << c.angular.transpose();
    // Removing the placer alone would leave its workpiece in the engine, and the next case needs
    // the name again.
    p.restore();
    scene.registry().remove("source");
  }
}

TEST_F(PlacerTest, WaitsUntilTheWorkpiecesRest) {
  Placer& p = placer(R"({"amount": 3, "interval": 0.1, "center": [0, 0, 0.2]})");
  signal(p, "signal_generate");
  const int taken = steps_until([&] { return p.idle(); }, 3000);
  ASSERT_GT(taken, 0);
  for (int body : p.objs()) {
    const auto v = scene.engine().get_base_velocity(body);
    EXPECT_LE(v.linear.norm() + v.angular.norm(), Placer::rest_speed);
    EXPECT_LT(scene.engine().get_base_position_and_orientation(body).position.z(), 0.05) << "on the ground";
  }
}

TEST_F(PlacerTest, TheTenthGenerateOfTenHoldsAHundredAndFails) {
  Placer& p = placer(R"({"amount": 10, "interval": 0.05})");
  for (int round = 0; round < 10; ++round) {
    // Spreads the rounds over a grid of five by two, 0.3 apart: round 7 is centred at x 0.6, y
    // 0.3.
    const Value center = Value::list({0.3 * (round % 5), 0.3 * (round / 5), 0.05});
    ops::call(p, "set_center", {center}, {});
    signal(p, "signal_generate");
    ASSERT_GT(steps_until([&] { return p.idle(); }, 20000), 0) << round;
    EXPECT_EQ(p.result(), round < 9 ? none_result : failed_result) << round;
  }
  EXPECT_EQ(p.objs().size(), 100u);
}

TEST_F(PlacerTest, AmountZeroQueuesOnlyTheCheckAndTheOutput) {
  Placer& p = placer(R"({"amount": 0, "interval": 0})");
  testing::set_stale_result(p, failed_result);
  signal(p, "signal_generate");
  EXPECT_EQ(p.action_queue().size(), 2u);
  steps(2);
  EXPECT_TRUE(p.idle());
  EXPECT_EQ(p.result(), none_result);
  EXPECT_TRUE(p.objs().empty());
}

// A refusal must name the object and the key, and leave the property unchanged. 1e300 and 100001
// are refused although whole, so amount has an upper bound too.
TEST_F(PlacerTest, SettersAndTheRecordRefuseBadValuesAndKeepTheOldOnes) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"amount", {"2.5", "'3'", "None", "-1", "1e300", "100001"}},
      {"interval", {"'x'", "None", "-0.5", "1e999", "[1]"}},
      {"center", {"'x'", "[0, 0]", "[0, 0, 1e999]", "None"}},
      {"workpiece", {"3", "''", "None"}},
      {"workpiece_texture", {"3", "None"}},
  };
  Placer& p = placer(R"({"amount": 2.0, "interval": 0})");
  for (const auto& [key, values] : cases) {
    const Value before = p.properties().as_record().at(key);
    for (const std::string& text : values) {
      EXPECT_THAT(([&, &key = key] { ops::call(p, "set_" + key, {parse_literal(text)}, {}); }),
                  ThrowsMessage<std::invalid_argument>(AllOf(HasSubstr("Placer 'source'"), HasSubstr(key))))
          << key << " " << text;
      EXPECT_EQ(p.properties().as_record().at(key), before) << key << " " << text;
    }
  }
  const std::pair<const char*, const char*> records[] = {
      {R"({"amount": 2.5})", "amount"}, {R"({"interval": "x"})", "interval"}, {R"({"interval": NaN})", "interval"},
      {R"({"center": [0, 0]})", "center"}, {R"({"workpiece": 7})", "workpiece"},
  };
  // The constructor throws before add() reaches the registry, so the first placer is still the one
  // registered and can be used again below.
  for (const auto& [record, key] : records)
    EXPECT_THAT(([&, record = record] { placer(record); }), ThrowsMessage<std::invalid_argument>(HasSubstr(key))) << record;
  // One spawn step is queued per workpiece, so a queue of two shows that the amount outlived the
  // refused calls.
  ops::call(p, "generate", {}, {});
  EXPECT_EQ(p.action_queue().size(), 2u) << "2.0 is a whole number";
}

TEST_F(PlacerTest, RestoreMidGenerateRemovesWorkpiecesAndKeepsTheResult) {
  Placer& p = placer(R"({"amount": 5, "interval": 0.1, "center": [0, 0, 0.3]})");
  testing::set_stale_result(p, failed_result);
  signal(p, "signal_generate");
  // Spawns come about 19 steps apart at this interval, so 40 steps hold two and leave three
  // queued.
  steps(40);
  ASSERT_EQ(p.objs().size(), 2u);
  const std::vector<int> dropped = p.objs();
  const double elapsed = p.elapsed();
  scene.restore();
  EXPECT_TRUE(p.idle());
  EXPECT_TRUE(p.objs().empty());
  EXPECT_EQ(p.result(), failed_result);
  EXPECT_EQ(p.elapsed(), elapsed) << "elapsed is not reset";
  for (int body : dropped) EXPECT_FALSE(scene.engine().has_body(body));
}

// Neither construction nor generate looks for the model; the error comes out of the tick that
// spawns.
TEST_F(PlacerTest, AMissingWorkpieceModelFailsTheSpawnNamingTheFile) {
  Placer& p = placer(R"({"amount": 1, "interval": 0, "workpiece": "workpieces/none/gone.urdf"})");
  ops::call(p, "generate", {}, {});
  try {
    steps(1);
    ADD_FAILURE() << "the tick should fail";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("workpieces/none/gone.urdf"));
  }
  EXPECT_EQ(p.action_queue().size(), 1u) << "the failed step stays queued";
}

TEST_F(PlacerTest, DestructionLeavesTheWorkpieces) {
  Placer& p = placer(R"({"amount": 2, "interval": 0, "center": [0, 0, 0.1]})");
  ops::call(p, "generate", {}, {});
  steps(2);
  // The ids are copied first, since p dangles once the registry has dropped the object.
  const std::vector<int> dropped = p.objs();
  const int model = p.id();
  scene.registry().remove("source");
  EXPECT_FALSE(scene.engine().has_body(model));
  for (int body : dropped) EXPECT_TRUE(scene.engine().has_body(body));
}

}  // namespace
}  // namespace vantorel
