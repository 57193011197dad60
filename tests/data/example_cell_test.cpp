// The example cell names only kinds and models that exist, in the scene file's own layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <rapidjson/document.h>

namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the caller's first check catches.
// Binary mode keeps line ends as stored, so the layout check sees the real bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DataExampleCell, NamesExistingKindsAndModels) {
  const std::string text = read_file(fs::path(VANTOREL_DATA).parent_path() / "scenes/example_cell.json");
  ASSERT_FALSE(text.empty());
  // Written like a saved scene: two-space indentation, no line break after the final brace.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.back(), '}');

  rapidjson::Document doc;
  doc.Parse(text.c_str());
  ASSERT_FALSE(doc.HasParseError());
  ASSERT_TRUE(doc.IsObject());
  // HasMember has to come first, because rapidjson's operator[] asserts on a name that is absent.
  ASSERT_TRUE(doc.HasMember("active_objects") && doc["active_objects"].IsArray());
  ASSERT_GT(doc["active_objects"].Size(), 0u);

  // Primitive kinds write their model into the folder named after them.
  const std::set<std::string> kinds = {"ActiveObject", "Box", "Camera3D", "Camera3DReal", "Cube",
                                       "Cylinder", "Placer", "Robot", "Stacker"};
  const std::set<std::string> primitives = {"Cube", "Cylinder", "Box"};
  std::set<std::string> names;
  for (const auto& record : doc["active_objects"].GetArray()) {
    ASSERT_TRUE(record.IsObject());
    for (const char* key : {"kind", "name", "base", "pos", "rot"}) ASSERT_TRUE(record.HasMember(key)) << key;
    const std::string kind = record["kind"].GetString(), name = record["name"].GetString();
    const std::string base = record["base"].GetString();
    // Adds the record's name to any failure reported in the rest of this pass of the loop.
    SCOPED_TRACE(name);
    EXPECT_TRUE(kinds.count(kind)) << kind;
    // insert reports false in second when an earlier record already took the name.
    EXPECT_TRUE(names.insert(name).second) << "duplicate name";
    EXPECT_EQ(record["pos"].Size(), 3u);
    EXPECT_EQ(record["rot"].Size(), 3u);
    const fs::path model = fs::path(VANTOREL_DATA) / base;
    if (primitives.count(kind)) {
      std::string lower = kind;
      // tolower is undefined for negative char values, hence the detour through unsigned char.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Kind "Cube" must have base "objects/cube/cube.urdf".
      EXPECT_EQ(base, "objects/" + lower + "/" + lower + ".urdf");
      // Only the folder is required here, since the model itself is written later; other kinds
      // must point at a file that is already there.
      EXPECT_TRUE(fs::is_directory(model.parent_path()));
    } else {
      EXPECT_TRUE(fs::is_regular_file(model)) << base;
    }
  }
}

}  // namespace
