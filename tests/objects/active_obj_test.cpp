/*
 * Checks the behaviour shared by active objects: how a record becomes an object, what its
 * properties and profile show, how its action queue advances, and how pose and base changes reach
 * the physics engine. Objects mostly come from make_object with a block record; the queue tests
 * use a small subclass that exposes the queue. Engine and registry are queried separately, so a
 * setter that merely stored its value would be caught.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/scene_fixture.h"
#include "value/json.h"
#include "services/kind_factory.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class ActiveObjectTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so bodies and registry entries do not carry
  // over.
  Scene scene{64, 48, testing::scene_data_dir()};
};

TEST_F(ActiveObjectTest, PropertiesAndDefaults) {
  Value record = testing::block_record("block");
  // extra is unknown to the kind: it must stay in the profile and be missing from the properties.
  // user_data is the reverse, shown with its default "" but not written into the profile.
  record.as_record().set("extra", 5);
  record.as_record().set("scale", Value::list({2, 2, 2}));
  auto object = make_object(scene, "ActiveObject", record);
  EXPECT_EQ(to_json(object->properties(), JsonStyle::Reply),
            R"({"kind": "ActiveObject", "name": "block", "base": "models/block.urdf", "pos": [0, 0, 0.1], )"
            R"("rot": [0, 0, 0], "scale": [2, 2, 2], "user_data": ""})");
  EXPECT_FALSE(object->profile().as_record().contains("user_data"));
  EXPECT_TRUE(object->profile().as_record().contains("extra"));
  EXPECT_FALSE(record.as_record().contains("user_data")) << "the caller's record is not changed";
  EXPECT_TRUE(object->idle());
  // The result before any action is a tuple holding one default Value, not an empty tuple.
  EXPECT_EQ(object->result(), Value::tuple({Value()}));
}

TEST_F(ActiveObjectTest, MissingRequiredKeysFail) {
  for (const char* key : {"name", "base", "pos", "rot"}) {
    // A fresh record for each turn, so exactly one key is missing and the message has to name it.
    Value record = testing::block_record("b");
    record.as_record().erase(key);
    try {
      make_object(scene, "ActiveObject", record);
      ADD_FAILURE() << key;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  // One letter away from the real kind Cube: names must match exactly.
  EXPECT_THAT([&] { make_object(scene, "Cubee", testing::block_record("b")); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("unknown kind 'Cubee'")));
}

// An active object whose queue the test fills as a kind's signals would.
struct QueuedObject : ActiveObject {
  // Built without make_object, so init is called here.
  explicit QueuedObject(Scene& s) : ActiveObject(s, testing::block_record("b")) { init(); }
  using ActiveObject::actions;
};

TEST_F(ActiveObjectTest, ActionQueueRunsOnePerUpdate) {
  auto object = std::make_shared<QueuedObject>(scene);
  std::vector<int> ran;
  // Action a queues c while it is running. The queue grows from a, b to a, b, c and, once a is
  // removed, holds b, c: two entries left and just 1 in ran.
  object->actions.push_back({"a", [&] {
                               ran.push_back(1);
                               object->actions.push_back({"c", [&] { ran.push_back(3); }});
                             }});
  object->actions.push_back({"b", [&] { ran.push_back(2); }});
  object->update(scene.timestep());
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(object->action_queue().size(), 2u);
  // restore drops b and c without running them, so the next update has nothing to do and ran stays
  // as it was.
  object->restore();
  EXPECT_TRUE(object->idle());
  object->update(scene.timestep());
  EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(ActiveObjectTest, FailingActionStaysAtTheFront) {
  auto object = std::make_shared<QueuedObject>(scene);
  int runs = 0;
  object->actions.push_back({"fails", [&runs] {
                               ++runs;
                               throw std::runtime_error("broken step");
                             }});
  // An action is removed after it returns normally. A throw leaves it in front, so the next update
  // runs it again and runs reaches 2.
  EXPECT_THROW(object->update(scene.timestep()), std::runtime_error);
  EXPECT_EQ(object->action_queue().size(), 1u);
  EXPECT_THROW(object->update(scene.timestep()), std::runtime_error) << "the same step, run again";
  EXPECT_EQ(runs, 2);
}

TEST_F(ActiveObjectTest, PoseSettersKeepValuesAndMoveTheBody) {
  auto object = make_object(scene, "ActiveObject", testing::block_record("b"));
  object->set_pos(Value::list({1, 2.5, 0.3}));
  EXPECT_EQ(object->get_pos(), Value::list({1, 2.5, 0.3}));
  // Asks the engine itself, since the getter would also answer correctly if the body had never
  // moved.
  const auto pose = scene.engine().get_base_position_and_orientation(object->id());
  EXPECT_NEAR((pose.position - Eigen::Vector3d(1, 2.5, 0.3)).norm(), 0, 1e-9);
  EXPECT_THAT([&] { object->set_rot(Value::list({1, 2})); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("rot must be three numbers, got [1, 2]")));
}

TEST_F(ActiveObjectTest, SetBaseRebuildsTheBodyAndTheRegistryFollows) {
  auto object = make_object(scene, "ActiveObject", testing::block_record("b"));
  auto other = make_object(scene, "ActiveObject", testing::block_record("other"));
  scene.registry().add(object);
  scene.registry().add(other);
  // Saved beforehand, because rebuilding the body may change the object's id.
  const int old_id = object->id();
  const double old_height = scene.engine().get_aabb(object->id()).max.z();
  object->set_base("models/tall.urdf");
  // The new model is more than 0.5 taller, which shows that the shape was replaced and not just
  // the stored base name.
  EXPECT_GT(scene.engine().get_aabb(object->id()).max.z(), old_height + 0.5);
  EXPECT_EQ(object->base(), "models/tall.urdf");
  // The engine may give the freed id to the new body. has_body(old_id) is then rightly true, so it
  // counts as a failure only when the ids differ.
  EXPECT_FALSE(scene.engine().has_body(old_id) && old_id != object->id()) << "the old body is gone";
  EXPECT_EQ(scene.registry().find_by_id(object->id()), object.get());
  // object was added before other and must still come first; removing it and adding it again at
  // the end would swap them.
  EXPECT_EQ(scene.registry().by_id().front(), object) << "in its place";
}

}  // namespace
}  // namespace vantorel
