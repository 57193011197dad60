/*
 * Pins down how a Scene turns wall time into physics steps of a fixed length, 1/180 s. With a
 * scale above zero, a tick's time is scaled, added to the carried remainder, bounded to 0.1 s and
 * spent in whole steps; queued actions run one per tick, and registered objects are updated once
 * per step. Pausing freezes that path, and step() is then the way to advance. The tests share no
 * scene, but inside a test the ticks build on each other through the carried time and the queue.
 * The action queue by itself and the ground's height and texture are checked at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "fake_object.h"
#include "scene/scene.h"

namespace vantorel {
namespace {

std::string scene_data_dir() { return std::string(VANTOREL_FIXTURES) + "/scene_data"; }

TEST(SceneTick, StepsByRepeatedSubtractionCarryingTheRemainder) {
  // In sequence on one scene: each tick adds its time to what the ticks before left over.
  Scene scene(64, 48, scene_data_dir());
  // The rows depend on their order: with steps of 0.005556 s, the first 0.005 is too short for a
  // step, but the second brings the sum to 0.01 and pays for one. Moving or removing a row can
  // change the counts expected after it.
  const std::pair<double, long long> cases[] = {
      {0.005, 0},                 // 0.005 carried
      {0.005, 1},                 // 0.01: one step, 0.00444 carried
      {0.0, 0},                   //
      {0.005555555555555556, 1},  // 0.01: one step again
      {0.02, 4},                  // 0.02444: four steps, 0.00222 carried
      {0.09, 16},                 // 0.09222: sixteen steps, 0.00333 carried
      {1.0, 18},                  // 1.00333, bounded to 0.1 s a tick: 18 steps, the rest dropped
      {0.016666666666666666, 3},  // 0.01889: three steps
  };
  for (const auto& [dt, steps] : cases) {
    const long long before = scene.physics_steps();
    scene.update_for_tick(dt);
    EXPECT_EQ(scene.physics_steps() - before, steps) << dt;
  }
  EXPECT_LT(scene.carried_time(), scene.timestep());
  // Only the 1.0 s tick goes over the bound: 1.00333 s were due and 0.1 s was kept, so the clock
  // has to report about 0.90333 s as dropped.
  EXPECT_NEAR(scene.clock().dropped(), 1.00333333 - 0.1, 1e-6) << "the backlog beyond one tick's bound";
}

TEST(SceneTick, TimeScaleMultipliesWallTimeAndZeroRunsOneStepATick) {
  Scene scene(64, 48, scene_data_dir());
  const struct {
    double scale, dt;
    long long steps;
  } cases[] = {
      {2.0, 0.01, 3},   // 0.02 simulated: three steps, 0.00333 carried
      {2.0, 0.0, 0},    //
      {0.5, 0.01, 1},   // 0.00833: one step, 0.00278 carried
      {0.0, 0.0, 1},    // as fast as possible: one step a tick, whatever the wall time
      {0.0, 5.0, 1},    //
      {10.0, 1.0, 18},  // bounded to 0.1 s a tick
  };
  for (const auto& c : cases) {
    scene.set_time_scale(c.scale);
    const long long before = scene.physics_steps();
    scene.update_for_tick(c.dt);
    EXPECT_EQ(scene.physics_steps() - before, c.steps) << c.scale << " x " << c.dt;
  }
  // A refused scale must leave the previous one in force, so the 10.0 of the last row is still
  // there after the three throws.
  for (const double bad : {-1.0, std::nan(""), HUGE_VAL}) EXPECT_THROW(scene.set_time_scale(bad), std::invalid_argument);
  EXPECT_EQ(scene.clock().scale(), 10.0);
}

TEST(SceneTick, TheLoopWaitsUntilTheNextStepIsDueAndForeverWhenNothingMoves) {
  Scene scene(64, 48, scene_data_dir());
  // Lets the ground fall asleep first; 360 ticks of one step are two seconds, a cap that keeps the
  // loop finite if the scene stays awake.
  for (int i = 0; i < 360 && scene.wants_time(); ++i) scene.update_for_tick(scene.timestep());
  ASSERT_FALSE(scene.wants_time());
  EXPECT_TRUE(std::isinf(scene.wall_until_next_tick())) << "nothing moves";
  scene.engine().create_box_body({0.02, 0.02, 0.02}, 0.1, {0, 0, 0.3});
  // The settling ticks were whole steps and left nothing over, so these 2 ms are all carried.
  // About 0.00356 s remain until the next step, and half of that at scale 2, because the wait is
  // given in wall time.
  scene.update_for_tick(0.002);
  const double carried = scene.carried_time();
  EXPECT_NEAR(scene.wall_until_next_tick(), scene.timestep() - carried, 1e-12);
  scene.set_time_scale(2);
  EXPECT_NEAR(scene.wall_until_next_tick(), (scene.timestep() - carried) / 2, 1e-12);
  scene.set_time_scale(0);
  EXPECT_EQ(scene.wall_until_next_tick(), 0.0);
  // Pausing outranks scale 0: the same scene that asked for a tick at once now waits without
  // limit.
  scene.play(false);
  EXPECT_TRUE(std::isinf(scene.wall_until_next_tick())) << "paused";
}

TEST(SceneTick, StepRunsExactlyNTicksOfOneStepWhilePaused) {
  Scene scene(64, 48, scene_data_dir());
  auto object = testing::fake("a", 3);
  scene.registry().add(object);
  int actions = 0;
  // Two more actions than ticks, so a step() that drained the queue would count 5 instead of 3.
  for (int i = 0; i < 5; ++i) scene.queue_action({"count", [&] { ++actions; }});
  EXPECT_THROW(scene.step(1), std::logic_error) << "a running scene keeps its own time";
  scene.play(false);
  scene.step(3);
  EXPECT_EQ(scene.physics_steps(), 3);
  EXPECT_EQ(object->updates, 3);
  EXPECT_EQ(actions, 3) << "one scene action a tick";
  // Zero is a valid count that does nothing, while a negative one is refused.
  scene.step(0);
  EXPECT_EQ(scene.physics_steps(), 3);
  EXPECT_THROW(scene.step(-1), std::invalid_argument);
  scene.update_for_tick(1.0);
  EXPECT_EQ(scene.physics_steps(), 3) << "wall time still changes nothing while paused";
}

// The bound of 108000 is 600 s at 180 steps a second. It is checked before the first step, so a
// refused call leaves the step count at 0.
TEST(SceneTick, StepRefusesACountAboveItsBound) {
  Scene scene(64, 48, scene_data_dir());
  scene.play(false);
  try {
    scene.step(1'000'000'000);
    ADD_FAILURE() << "a billion steps accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "scene.step() runs at most 108000 steps a call (ten minutes of simulated time), got 1000000000");
  }
  EXPECT_THROW(scene.step(Scene::max_step_count + 1), std::invalid_argument);
  EXPECT_EQ(scene.physics_steps(), 0);
}

// A long step looks between its steps whether the service is to end: a signal set the stop flag,
// or the client has gone. Here either happens in the sixth step.
TEST(SceneTick, AStepEndsEarlyWhenTheServiceIsToEnd) {
  const struct {
    const char* why;
    std::function<void(volatile std::sig_atomic_t&, bool&)> end;
  } cases[] = {
      {"SIGTERM asks the service to end", [](volatile std::sig_atomic_t& flag, bool&) { flag = SIGTERM; }},
      {"the client has gone", [](volatile std::sig_atomic_t&, bool& gone) { gone = true; }},
  };
  for (const auto& c : cases) {
    Scene scene(64, 48, scene_data_dir());
    volatile std::sig_atomic_t flag = 0;
    bool gone = false;
    scene.set_stop_signal(&flag);
    scene.set_client_gone_check([&gone] { return gone; });
    // One action runs per tick, so five idle ones put the ending action in the sixth. That step is
    // still finished before the stop is noticed, hence 6 in both the message and the count.
    for (int i = 0; i < 5; ++i) scene.queue_action({"wait", [] {}});
    scene.queue_action({"end", [&] { c.end(flag, gone); }});
    scene.play(false);
    try {
      scene.step(Scene::max_step_count);
      ADD_FAILURE() << c.why << ": the step ran to its end";
    } catch (const StepStopped& e) {
      EXPECT_EQ(std::string(e.what()), "scene.step(108000) stopped after 6 steps: " + std::string(c.why));
    }
    EXPECT_EQ(scene.physics_steps(), 6) << c.why;
  }
}

TEST(SceneTick, ManyShortTicksAddUpToTheirWholeTime) {
  Scene scene(64, 48, scene_data_dir());
  // Adding 0.001 a thousand times does not give exactly one second in binary, and the last step
  // may still be waiting for a rounding error, so one step either way is allowed.
  for (int i = 0; i < 1000; ++i) scene.update_for_tick(0.001);
  EXPECT_NEAR(double(scene.physics_steps()), 180.0, 1.0) << "one second of 1 ms passes";
  scene.play(false);
  scene.update_for_tick(10.0);
  scene.play();
  // This tick brings no time of its own, so it would run steps only if the ten paused seconds had
  // been stored; even cut to 0.1 s they would add 18, well beyond the tolerance.
  scene.update_for_tick(0.0);
  EXPECT_NEAR(double(scene.physics_steps()), 180.0, 1.0) << "time passed while paused is not made up";
}

TEST(SceneTick, WantsTimeWhileSomethingMovesOrWaits) {
  Scene scene(64, 48, scene_data_dir());
  for (int i = 0; i < 360 && scene.wants_time(); ++i) scene.update_for_tick(scene.timestep());
  ASSERT_FALSE(scene.wants_time()) << "the ground and nothing else: asleep within two seconds";
  const int box = scene.engine().create_box_body({0.02, 0.02, 0.02}, 0.1, {0, 0, 0.3});
  EXPECT_TRUE(scene.wants_time()) << "a dropped box falls";
  int steps = 0;
  for (; steps < 1800 && scene.wants_time(); ++steps) scene.update_for_tick(scene.timestep());
  EXPECT_FALSE(scene.wants_time()) << "it came to rest and sleeps";
  // The box's half height is 0.02, so resting on ground at height 0 puts its centre there.
  EXPECT_NEAR(scene.engine().get_base_position_and_orientation(box).position.z(), 0.02, 2e-3);
  EXPECT_GT(steps, 180) << "resting takes a second before it sleeps";

  scene.queue_action({"queued", [] {}});
  EXPECT_TRUE(scene.wants_time());
  scene.play(false);
  EXPECT_FALSE(scene.wants_time()) << "a paused scene changes nothing";
  scene.play();
  // A tick without time still runs the queued action, which empties the queue and lets the scene
  // go idle again.
  scene.update_for_tick(0.0);
  EXPECT_FALSE(scene.wants_time());

  auto busy = testing::fake("busy", 7);
  scene.registry().add(busy);
  EXPECT_FALSE(scene.wants_time());
  busy->work = true;
  EXPECT_TRUE(scene.wants_time()) << "an object with work of its own";
}

TEST(SceneTick, OneSceneActionPerTickAndNothingWhilePaused) {
  Scene scene(64, 48, scene_data_dir());
  std::vector<int> ran;
  // Queued from inside a running action, the third one goes behind the second, which gives the
  // order 1, 2, 3 and not 1, 3, 2.
  scene.queue_action({"first", [&] {
                             ran.push_back(1);
                             scene.queue_action({"queued by first", [&] { ran.push_back(3); }});
                           }});
  scene.queue_action({"second", [&] { ran.push_back(2); }});
  scene.play(false);
  scene.update_for_tick(1.0);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(scene.physics_steps(), 0);
  // Both actions are still queued here; a paused scene just does not report them as pending.
  EXPECT_FALSE(scene.has_pending_action());
  scene.play();
  EXPECT_TRUE(scene.has_pending_action());
  // Three ticks of 1 ms stay below one step of 5.56 ms, which shows that actions follow ticks and
  // not physics steps.
  scene.update_for_tick(0.001);
  EXPECT_EQ(ran, std::vector<int>{1});
  scene.update_for_tick(0.001);
  scene.update_for_tick(0.001);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scene.physics_steps(), 0);
}

// Both fakes stay registered by id, but the shared name leads to the later one. Restoring goes by
// name and updating by id, so the hidden object misses the first and gets the second.
TEST(SceneTick, ObjectsRegisteredByIdOnlyAreUpdatedButNotRestored) {
  Scene scene(64, 48, scene_data_dir());
  auto hidden = testing::fake("a", 5);
  auto listed = testing::fake("a", 6);  // takes the name, as a later record of a scene file does
  scene.registry().add(hidden);
  scene.registry().add(listed);
  scene.restore();
  EXPECT_EQ(hidden->restores, 0);
  EXPECT_EQ(listed->restores, 1);
  // The extra nanosecond keeps rounding from losing the second step. Two updates in a single tick
  // show that objects are updated per step.
  scene.update_for_tick(2 * scene.timestep() + 1e-9);
  EXPECT_EQ(hidden->updates, 2);
  EXPECT_EQ(listed->updates, 2);
}

// run_first() has to cope with an action that changes the queue it is run from. Removing the front
// blindly after the call would take away the action queued after the clear.
TEST(ActionQueue, AnActionThatEmptiesItsOwnQueueIsNotRemovedTwice) {
  ActionQueue queue;
  std::vector<std::string> ran;
  queue.push_back({"restarts", [&] {
                     ran.push_back("restarts");
                     queue.clear();
                     queue.push_back({"next", [&] { ran.push_back("next"); }});
                   }});
  queue.push_back({"dropped", [&] { ran.push_back("dropped"); }});
  queue.run_first();
  ASSERT_EQ(queue.size(), 1u) << "the Action queued after the clear stays";
  EXPECT_EQ(queue.front().name, "next");
  queue.run_first();
  // Here the queue is empty when the action returns, so there is no front left to remove.
  queue.push_back({"clears", [&] { queue.clear(); }});
  queue.run_first();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(ran, (std::vector<std::string>{"restarts", "next"}));
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(SceneGround, HeightAndTexture) {
  Scene scene(64, 48, scene_data_dir());
  scene.set_ground_z(Value(-0.1));
  EXPECT_NEAR(scene.engine().get_base_position_and_orientation(scene.plane()).position.z(), -0.1, 1e-12);
  // A value that is not a number is refused without replacing the height, so -0.1 is still read
  // back.
  EXPECT_THROW(scene.set_ground_z(Value("low")), std::invalid_argument);
  EXPECT_EQ(scene.ground_z(), Value(-0.1));
  scene.set_ground_texture(std::string(VANTOREL_DATA) + "/stock/checker_blue.png");
  EXPECT_EQ(scene.ground_texture(), std::string(VANTOREL_DATA) + "/stock/checker_blue.png");
  EXPECT_THROW(scene.set_ground_texture("/nonexistent/texture.png"), std::exception);
}

}  // namespace
}  // namespace vantorel
