/*
 * Drives a Scene tick by tick and checks what each tick does. update_for_tick turns elapsed time
 * into whole physics steps, runs at most one queued scene action, and does neither while paused;
 * objects run their own queued actions as physics steps pass. A final test covers the height and
 * texture of the ground. Each test builds its own scene, so counts and queues start fresh.
 */
#include <gtest/gtest.h>

#include "scene_fixture.h"
#include "engine/engine.h"
#include "vantorel/kind_factory.h"

namespace vantorel {
namespace {

TEST(SceneTick, StepsByRepeatedSubtraction) {
  Scene scene(64, 48, testing::scene_data_dir());
  // Time left over is dropped, not carried on: the first three ticks sum to about 5.5 steps but
  // must give 0 + 1 + 3 = 4. For 0.016666666666666666, nearly three steps long, the remainder
  // after two subtractions is just under a step, so the answer is 2.
  const std::pair<double, long long> cases[] = {
      {0.005, 0}, {0.005555555555555556, 1}, {0.02, 3}, {1.0, 180}, {0.016666666666666666, 2}, {0.0, 0},
  };
  for (const auto& [dt, steps] : cases) {
    const long long before = scene.physics_steps();
    scene.update_for_tick(dt);
    EXPECT_EQ(scene.physics_steps() - before, steps) << dt;
  }
}

TEST(SceneTick, OneSceneActionPerTickAndNothingWhilePaused) {
  Scene scene(64, 48, testing::scene_data_dir());
  std::vector<int> ran;
  scene.actions.push_back({"first", [&] {
                             ran.push_back(1);
                             // Queuing from inside a running action must work, and the new action
                             // goes behind "second", giving the order 1, 2, 3.
                             scene.actions.push_back({"queued by first", [&] { ran.push_back(3); }});
                           }});
  scene.actions.push_back({"second", [&] { ran.push_back(2); }});
  scene.play(false);
  scene.update_for_tick(1.0);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(scene.physics_steps(), 0);
  // Two actions are queued, but a paused scene does not report them as pending.
  EXPECT_FALSE(scene.has_pending_action());
  scene.play();
  EXPECT_TRUE(scene.has_pending_action());
  // A tick of 0.001 is shorter than one physics step, so actions run while the step count stays at
  // zero.
  scene.update_for_tick(0.001);
  EXPECT_EQ(ran, std::vector<int>{1});
  scene.update_for_tick(0.001);
  scene.update_for_tick(0.001);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scene.physics_steps(), 0);
}

TEST(SceneTick, ObjectsRegisteredByIdOnlyAreUpdatedButNotRestored) {
  Scene scene(64, 48, testing::scene_data_dir());
  auto hidden = make_object(scene, "ActiveObject", testing::block_record("a"));
  // The object goes into active_objs alone, so restore must leave its three queued actions in
  // place.
  scene.active_objs.set(hidden->id, hidden);
  int runs = 0;
  for (int i = 0; i < 3; ++i) hidden->actions.push_back({"count", [&] { ++runs; }});
  scene.restore();
  EXPECT_EQ(hidden->actions.size(), 3u);
  // The extra 1e-9 keeps rounding from losing the second step. Two steps run two of the three
  // actions.
  scene.update_for_tick(2 * scene.timestep + 1e-9);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(SceneGround, HeightAndTexture) {
  Scene scene(64, 48, testing::scene_data_dir());
  scene.set_ground_z(Value(-0.1));
  EXPECT_NEAR(scene.engine().get_base_position_and_orientation(scene.plane).position.z(), -0.1, 1e-12);
  EXPECT_THROW(scene.set_ground_z(Value("low")), std::invalid_argument);
  // The refused text must leave the height that was set before.
  EXPECT_EQ(scene.ground_z, Value(-0.1));
  scene.set_ground_texture(std::string(VANTOREL_DATA) + "/stock/checker_blue.png");
  EXPECT_EQ(scene.ground_texture, std::string(VANTOREL_DATA) + "/stock/checker_blue.png");
  EXPECT_THROW(scene.set_ground_texture("/nonexistent/texture.png"), std::exception);
}

}  // namespace
}  // namespace vantorel
