/*
 * Checks the kinds that generate their own model files: cubes, cylinders and open boxes. A record
 * is built from base keys plus JSON, make_object writes the model under the data directory and
 * loads it, and the tests compare the files with fixtures and ask the engine for the resulting
 * body. Bad sizes and bad bases must be refused, with a failed base change leaving the existing
 * object intact. Each test writes to its own copy of the data directory. The last test runs the
 * simulation to show that a box is really hollow.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/scene_fixture.h"
#include "support/temp_dir.h"
#include "value/json.h"
#include "services/kind_factory.h"

namespace vantorel {
namespace {
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;

// VANTOREL_FIXTURES has to be defined by the build as the path of the fixture folder.
const fs::path fixtures = fs::path(VANTOREL_FIXTURES) / "primitives";

// A primitive's record: the base keys, then the kind's own keys given as JSON.
Value record(const std::string& kind, const std::string& base, std::string_view own_keys = "{}",
             Value pos = Value::list({0, 0, 0})) {
  Value r(Record{{"kind", kind}, {"name", "p"}, {"base", base}, {"pos", pos}, {"rot", Value::list({0, 0, 0})}});
  // Kept in a named variable because the loop below walks a record inside it; a temporary would be
  // destroyed before the first turn in standards before C++23.
  const Value own = parse_json(own_keys);
  // Own keys follow rot in the order of the JSON text. The expected key order in the defaults test
  // relies on this.
  for (const auto& [key, value] : own.as_record()) r.as_record().set(key, value);
  return r;
}

std::string base_for(const std::string& kind) {
  if (kind == "Cube") return "objects/cube/cube.urdf";
  if (kind == "Cylinder") return "objects/cylinder/cylinder.urdf";
  // Any kind other than Cube and Cylinder gets the box path.
  return "objects/box/box.urdf";
}

// A scene on a private copy of the small data directory, so tests never write into the sources.
class PrimitivesTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so data is ready although declared further
  // down. The folders are needed because a base in a missing folder is refused.
  PrimitivesTest() {
    for (const char* dir : {"objects/cube", "objects/cylinder", "objects/box"}) fs::create_directories(data / dir);
  }

  // The order of these three matters: data is copied into root, and scene opens the copy.
  // Destruction runs in reverse, so the scene is gone before its files are deleted.
  test::TempDir root{"vantorel-primitives"};
  fs::path data = root.copy_in(testing::scene_data_dir(), "data");
  Scene scene{64, 48, data.string()};
};

TEST_F(PrimitivesTest, WritesTheModelFilesExactlyAndLoadsThem) {
  struct Case {
    std::string kind;
    std::string own_keys;
    std::vector<std::pair<std::string, std::string>> written_as;  // data file, expected fixture
    // The expected top of the body, equal to the z size or the cylinder's length.
    double height;
  };
  // Several cases share one model path, so a later object has to overwrite the earlier file and
  // the engine must load the new content. For example, the three cubes all write cube.urdf but
  // must reach heights of 1, 2 and 0.3. A box writes a mesh beside its model, named by adding .obj
  // to the full file name.
  const std::vector<Case> cases{
      {"Cube", "{}", {{"objects/cube/cube.urdf", "cube_default.urdf"}}, 1},
      {"Cube", R"({"size": [2, 2, 2]})", {{"objects/cube/cube.urdf", "cube_whole.urdf"}}, 2},
      {"Cube", R"({"size": [0.1, 0.2, 0.3]})", {{"objects/cube/cube.urdf", "cube_fractions.urdf"}}, 0.3},
      {"Cylinder", "{}", {{"objects/cylinder/cylinder.urdf", "cylinder_default.urdf"}}, 1},
      {"Cylinder", R"({"radius": 0.25, "length": 2.0})",
       {{"objects/cylinder/cylinder.urdf", "cylinder_floats.urdf"}}, 2},
      {"Box", "{}",
       {{"objects/box/box.urdf", "box_default.urdf"}, {"objects/box/box.urdf.obj", "box_default.urdf.obj"}}, 1},
      {"Box", R"({"size": [0.3, 0.4, 2], "thickness": 0.05})",
       {{"objects/box/box.urdf", "box_mixed.urdf"}, {"objects/box/box.urdf.obj", "box_mixed.urdf.obj"}}, 2},
      {"Box", R"({"size": [0.3, 0.3, 0.3]})", {{"objects/box/box.urdf.obj", "box_cubic.urdf.obj"}}, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.own_keys);
    auto object = make_object(scene, c.kind, record(c.kind, base_for(c.kind), c.own_keys));
    for (const auto& [file, fixture] : c.written_as)
      EXPECT_EQ(test::read_file(data / file), test::read_file(fixtures / fixture)) << file;
    const auto box = scene.engine().get_aabb(object->id());  // widened by the contact margin
    // The record places the object at z = 0, so a body centred on its origin would start at minus
    // half its height and fail here.
    EXPECT_NEAR(box.min.z(), 0, 5e-3) << "the origin lies at the centre of the bottom face";
    EXPECT_NEAR(box.max.z(), c.height, 5e-3);
  }
}

TEST_F(PrimitivesTest, DefaultsGoIntoTheRecordAndPropertiesListTheKindsKeysLast) {
  struct Case {
    std::string kind;
    std::string own_keys;
    std::string profile_keys;
    std::string properties_tail;  // after "pos", "rot"
  };
  // Keys already given keep their place and missing ones are appended, the kind's own before
  // scale. The box gives thickness, scale and extra, so just size is added, at the end. A
  // defaulted user_data appears in the properties but not among the profile keys.
  const std::vector<Case> cases{
      {"Cube", "{}", "kind name base pos rot size scale", R"("scale": [1, 1, 1], "user_data": "", "size": [1, 1, 1]})"},
      {"Cylinder", R"({"user_data": {"a": 1}})", "kind name base pos rot user_data radius length scale",
       R"("scale": [1, 1, 1], "user_data": {"a": 1}, "radius": 0.5, "length": 1})"},
      {"Box", R"({"thickness": 0.1, "scale": [2, 2, 2], "extra": 1})", "kind name base pos rot thickness scale extra size",
       R"("scale": [2, 2, 2], "user_data": "", "size": [1, 1, 1], "thickness": 0.1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto object = make_object(scene, c.kind, record(c.kind, base_for(c.kind), c.own_keys));
    std::string keys;
    // Joined into one string so that the order is compared along with the names.
    for (const auto& key : object->profile().as_record().keys()) keys += (keys.empty() ? "" : " ") + key;
    EXPECT_EQ(keys, c.profile_keys);
    EXPECT_EQ(to_json(object->properties(), JsonStyle::Reply),
              R"({"kind": ")" + c.kind + R"(", "name": "p", "base": ")" + base_for(c.kind) +
                  R"(", "pos": [0, 0, 0], "rot": [0, 0, 0], )" + c.properties_tail);
  }
}

TEST_F(PrimitivesTest, SizesThatCannotBeWrittenAsNumbersAreRefused) {
  struct Case {
    std::string kind, own_keys, message;
  };
  // The JSON reader lets NaN through, so the kind has to refuse it. A quoted "1" is not converted,
  // and true is not taken as 1.
  for (const Case& c : std::vector<Case>{
           {"Cube", R"({"size": [1, 1]})", "record key 'size' must be three finite numbers, got [1, 1]"},
           {"Cube", R"({"size": [1, "1", 1]})", "record key 'size' must be three finite numbers, got [1, '1', 1]"},
           {"Cylinder", R"({"radius": NaN})", "record key 'radius' must be a finite number, got nan"},
           {"Cylinder", R"({"length": true})", "record key 'length' must be a finite number, got True"},
           {"Box", R"({"thickness": "thin"})", "record key 'thickness' must be a finite number, got 'thin'"},
       }) {
    EXPECT_THAT([&] { make_object(scene, c.kind, record(c.kind, base_for(c.kind), c.own_keys)); },
                ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.own_keys;
  }
}

// A model file goes only into the data directory, and a base that cannot be written leaves the
// object's body, base and files as they were.
TEST_F(PrimitivesTest, BasesOutsideTheGeneratedModelsFolderOrUnwritableAreRefused) {
  const std::string plane = test::read_file(data / "stock/plane.urdf");
  const std::string absolute = (data / "objects/cube/absolute.urdf").string();
  // The bases fail in different ways: an absolute path, paths that climb out with .., a folder
  // without a file name, a missing folder, and existing models outside objects.
  // objects/../../x.urdf starts in the right folder but resolves to x.urdf beside the data
  // directory, so checking the prefix is not enough.
  const std::vector<std::string> bad_bases{absolute,  "../x.urdf",         "objects/../../x.urdf",
                                           "objects/", "objects/missing/x.urdf", "stock/plane.urdf",
                                           "models/block.urdf"};
  for (const std::string kind : {"Cube", "Cylinder", "Box"}) {
    auto object = make_object(scene, kind, record(kind, base_for(kind)));
    // Remembered to show that a failed set_base keeps the very same body; removing the old one
    // before the new model is written would break this.
    const int id = object->id();
    for (const std::string& base : bad_bases) {
      SCOPED_TRACE(kind + " " + base);
      try {
        object->set_base(base);
        ADD_FAILURE() << "accepted";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(base), std::string::npos) << e.what();
      }
      // The same base must also be refused when an object is first made, not just when an existing
      // one changes.
      EXPECT_THROW(make_object(scene, kind, record(kind, base)), std::exception);
      EXPECT_EQ(object->id(), id);
      EXPECT_TRUE(scene.engine().has_body(id));
      EXPECT_EQ(object->base(), base_for(kind));
    }
    // These are the places where the absolute and climbing bases would land, including the mesh a
    // box would add.
    for (const fs::path& stray : {fs::path(absolute), root.path() / "x.urdf", root.path() / "x.urdf.obj"})
      EXPECT_FALSE(fs::exists(stray)) << stray;
  }
  EXPECT_EQ(test::read_file(data / "stock/plane.urdf"), plane) << "shipped models stay as they are";
}

// The open box is hollow in the physics: its mesh is used as exact triangles, not a hull.
TEST_F(PrimitivesTest, APartDroppedIntoAnOpenBoxRestsOnItsFloor) {
  auto tray = make_object(scene, "Box",
                          record("Box", "objects/box/box.urdf", R"({"size": [0.6, 0.5, 0.4], "thickness": 0.05})",
                                 Value::list({0.2, -0.1, 0.3})));
  // The floor is thickness times the box height: 0.05 * 0.4 = 0.02, so its top lies at 0.3 + 0.02
  // = 0.32.
  const double floor_top = 0.3 + 0.05 * 0.4;
  const double half = 0.05;
  engine::Engine& engine = scene.engine();
  // The part starts with its underside at 0.5 - 0.05 = 0.45, above the floor at 0.32 and below the
  // rim at 0.7. It is inside the cavity from the start, which a solid hull would fill.
  const int part = engine.create_box_body({half, half, half}, 1.0, {0.2, -0.1, 0.5});
  for (int step = 0; step < 360; ++step) engine.step_simulation();
  const auto pose = engine.get_base_position_and_orientation(part);
  // At rest the centre lies half an edge above the floor: 0.32 + 0.05 = 0.37.
  EXPECT_NEAR(pose.position.z(), floor_top + half, 5e-3);
  EXPECT_NEAR(pose.position.x(), 0.2, 0.05);
  EXPECT_NEAR(pose.position.y(), -0.1, 0.05);
  // Shows that the part has settled; a height measured while it was still moving could match by
  // chance.
  EXPECT_LT(engine.get_base_velocity(part).linear.norm(), 1e-2);
}

}  // namespace
}  // namespace vantorel
