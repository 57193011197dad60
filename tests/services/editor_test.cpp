/*
 * Exercises the editing operations against a real Scene: adding, removing, renaming, moving,
 * selecting and picking with a ray. add() builds an object and enters it in the registry by id and
 * by name, and the calls that change or select it then find it by that name. Failures take two
 * forms: add() and ray() still answer a reply and write the reason to the trace stream, while
 * remove(), select() and move() throw std::out_of_range for an unknown name.
 */
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/scene_fixture.h"
#include "value/json.h"
#include "services/editor.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// GoogleTest builds a new fixture for each test, so names and body ids start afresh. The add()
// helper passes a scale of 2, so a reply with scale 1 shows that it was ignored.
class EditorTest : public ::testing::Test {
 protected:
  Value add(const std::string& kind, Value extra = Value::record(), Value pos = Value::list({0, 0, 0.1})) {
    return editor.add(kind, Value("models/block.urdf"), pos, Value::list({0, 0, 0}), Value::list({2, 2, 2}), extra);
  }
  // Lists the names in registry order, which is the order of entry and not alphabetical; the
  // rename test relies on that.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, object] : scene.registry().by_name()) out.push_back(name);
    return out;
  }

  // Members are built in the order written, and the editor takes the scene and the trace stream,
  // so it has to come last.
  Scene scene{200, 150, testing::scene_data_dir()};
  std::ostringstream traces;
  Editor editor{scene, traces};
};

TEST_F(EditorTest, AddNamesUniquelyFromTheObjectsOwnName) {
  EXPECT_EQ(add("ActiveObject").as_record().at("name"), Value("activeobject"));
  add("ActiveObject");
  add("ActiveObject");
  // Removing the middle name frees suffix 1, and the next add takes that instead of counting on to
  // 3. The new object still goes behind activeobject2 in the order.
  editor.remove("activeobject1");
  EXPECT_EQ(add("ActiveObject").as_record().at("name"), Value("activeobject1"));
  add("ActiveObject", Record{{"name", "part"}});
  add("ActiveObject", Record{{"name", "part"}});
  EXPECT_EQ(names(), (std::vector<std::string>{"activeobject", "activeobject2", "activeobject1", "part", "part1"}));
  EXPECT_EQ(scene.registry().by_id().size(), 5u);
}

TEST_F(EditorTest, AddReportsTheBuiltKindAndIgnoresScale) {
  // The kind in the extra record does not choose what is built: the reply names the built kind,
  // while the profile keeps the given Robot.
  const Value props = add("ActiveObject", Record{{"kind", "Robot"}, {"user_data", 7}});
  EXPECT_EQ(to_json(props, JsonStyle::Reply),
            R"({"kind": "ActiveObject", "name": "activeobject", "base": "models/block.urdf", "pos": [0, 0, 0.1], )"
            R"("rot": [0, 0, 0], "scale": [1, 1, 1], "user_data": 7})");
  EXPECT_EQ(scene.registry().find_by_name("activeobject")->profile().as_record().at("kind"), Value("Robot"));
}

TEST_F(EditorTest, FailedAddAnswersAnEmptyRecordAddsNothingAndTracesTheReason) {
  // The add() calls run while this array is initialised, and a braced list is evaluated left to
  // right, so the reasons reach the trace in row order.
  const std::pair<Value, const char*> cases[] = {
      {add("Cubee"), "unknown kind 'Cubee'"},
      {add("ActiveObject", Record{{"base", "models/none.urdf"}}), "models/none.urdf"},
      {add("ActiveObject", Record{{"pos", "up"}}), "pos"},
      {add("Stacker", Record{{"box_size", Value::list({0, 0.1, 0.1})}}), "box_size[0]"},
      {add("Stacker", Record{{"random_factor", "x"}}), "random_factor"},
      {editor.add(Value(3), "models/block.urdf", Value::list({0, 0, 0}), Value::list({0, 0, 0}), Value(), Value::record()),
       "the kind must be a string, not 3"},
      {editor.add("Cube", "x", Value::list({0, 0, 0}), Value::list({0, 0, 0}), Value(), Value(5)),
       "extra_params must be a record, not 5"},
  };
  std::size_t at = 0;
  for (const auto& [reply, reason] : cases) {
    EXPECT_EQ(reply, Value::record()) << reason;
    const std::size_t found = traces.str().find(reason, at);
    EXPECT_NE(found, std::string::npos) << reason << " in " << traces.str();
    // The next search starts from here, so a reason traced before its turn is not found and the
    // order is checked too.
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(scene.registry().by_id().empty());
  EXPECT_TRUE(scene.registry().by_name().empty());
}

TEST_F(EditorTest, RemoveTakesTheBodyAway) {
  // The first object in a fresh scene is expected to have body id 1, the id that the ray test also
  // reads for its block.
  const int id = static_cast<int>(add("ActiveObject").as_record().at("name").is_string() ? 1 : 0);
  EXPECT_TRUE(scene.engine().has_body(id));
  editor.remove("activeobject");
  EXPECT_FALSE(scene.engine().has_body(id));
  EXPECT_TRUE(scene.registry().by_id().empty());
  EXPECT_THAT([&] { editor.remove("activeobject"); },
              ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'activeobject'")));
  EXPECT_THAT([&] { editor.select("activeobject"); },
              ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'activeobject'")));
}

TEST_F(EditorTest, RenameMovesLastAndNeverOrphansAnotherObject) {
  add("ActiveObject", Record{{"name", "a"}});
  add("ActiveObject", Record{{"name", "b"}});
  add("ActiveObject", Record{{"name", "c"}});
  editor.rename("a", "base");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "base"}));
  EXPECT_EQ(editor.select("base").as_record().at("name"), Value("base"));
  // The name c is taken, so b becomes c1 instead of replacing its owner; three ids afterwards show
  // that no object was lost.
  editor.rename("b", "c");
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "base", "c1"}));
  EXPECT_EQ(scene.registry().by_id().size(), 3u);
}

TEST_F(EditorTest, MoveSetsThePosition) {
  add("ActiveObject", Record{{"name", "a"}});
  editor.move("a", Value::list({1, 2, 3}));
  EXPECT_EQ(editor.select("a").as_record().at("pos"), Value::list({1, 2, 3}));
  EXPECT_THAT([&] { editor.move("zz", Value::list({1, 2, 3})); },
              ThrowsMessage<std::out_of_range>(HasSubstr("no object named 'zz'")));
}

TEST_F(EditorTest, RayPicksObjectsGroundAndSky) {
  add("ActiveObject", Record{{"name", "block"}}, Value::list({0, 0, 0.1}));
  // The camera looks at the block's position, so the ray through the middle of the view, (0.5,
  // 0.5), has to hit it.
  scene.engine().reset_debug_visualizer_camera(2, 30, -40, {0, 0, 0.1});
  const Value on_block = editor.ray(Value(0.5), Value(0.5));
  EXPECT_EQ(on_block.as_record().at("name"), Value("block"));
  EXPECT_EQ(on_block.as_record().at("id"), Value(1));
  EXPECT_NEAR(on_block.as_record().at("pos").as_list()[2].as_number(), 0.2, 0.05);

  // Aims at a ground point well clear of the block. The ground is reported with id -1 but with the
  // real hit position.
  scene.engine().reset_debug_visualizer_camera(2, 30, -40, {1.5, 1.5, 0});
  const Value on_ground = editor.ray(Value(0.5), Value(0.5));
  EXPECT_EQ(on_ground.as_record().at("id"), Value(-1));
  EXPECT_EQ(on_ground.as_record().at("name"), Value(""));
  EXPECT_NEAR(on_ground.as_record().at("pos").as_list()[0].as_number(), 1.5, 1e-3);

  // Looking almost level from height 5, the ray at the top edge passes above the horizon and hits
  // nothing, which gives zeros for the position.
  scene.engine().reset_debug_visualizer_camera(2, 30, -1, {0, 0, 5});
  EXPECT_EQ(to_json(editor.ray(Value(0.5), Value(0.0)), JsonStyle::Reply),
            R"({"name": "", "id": -1, "pos": [0.0, 0.0, 0.0]})");
  // A bad argument gets the same reply as a miss, so it is the trace that tells them apart.
  EXPECT_EQ(to_json(editor.ray(Value("left"), Value(0.0)), JsonStyle::Reply),
            R"({"name": "", "id": -1, "pos": [0.0, 0.0, 0.0]})");
  EXPECT_NE(traces.str().find("editor.ray('left', 0.0) failed"), std::string::npos) << traces.str();
}

}  // namespace
}  // namespace vantorel
