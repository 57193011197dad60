// Every model in the data directory is one well-formed tree whose files exist.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "urdf_tree.h"

namespace vantorel::data_test {
namespace {
namespace fs = std::filesystem;

// Face corners of an OBJ file must name vertices, texture coordinates and normals that exist.
::testing::AssertionResult obj_is_consistent(const fs::path& path, int* triangles) {
  std::ifstream in(path);
  if (!in) return ::testing::AssertionFailure() << "cannot open " << path;
  long v = 0, vt = 0, vn = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "v") ++v;
    else if (tag == "vt") ++vt;
    else if (tag == "vn") ++vn;
    else if (tag == "f") {
      int corners = 0;
      for (std::string corner; words >> corner; ++corners) {
        long index[3] = {0, 0, 0};
        std::istringstream parts(corner);
        std::string part;
        for (int k = 0; k < 3 && std::getline(parts, part, '/'); ++k) index[k] = part.empty() ? 0 : std::stol(part);
        const long limits[3] = {v, vt, vn};
        for (int k = 0; k < 3; ++k)
          if (index[k] < 0 || index[k] > limits[k] || (k == 0 && index[k] == 0))
            return ::testing::AssertionFailure() << path << ":" << number << " names a missing element: " << line;
      }
      if (corners < 3) return ::testing::AssertionFailure() << path << ":" << number << " has fewer than 3 corners";
      *triangles += corners - 2;
    }
  }
  return ::testing::AssertionSuccess();
}

class DataUrdf : public ::testing::TestWithParam<fs::path> {};

TEST_P(DataUrdf, IsOneTreeWhoseFilesExist) {
  UrdfTree urdf(GetParam());
  ASSERT_TRUE(urdf.ok()) << urdf.error();
  ASSERT_FALSE(urdf.links().empty());

  std::set<std::string> names(urdf.links().begin(), urdf.links().end());
  EXPECT_EQ(names.size(), urdf.links().size()) << "duplicate link names";
  for (const UrdfJoint& j : urdf.joints()) {
    EXPECT_TRUE(names.count(j.parent)) << j.name << ": unknown parent " << j.parent;
    EXPECT_TRUE(names.count(j.child)) << j.name << ": unknown child " << j.child;
    if (j.type == "revolute" || j.type == "prismatic") {
      EXPECT_TRUE(j.node.child("limit")) << j.name << " needs a limit";
      // The engine's motors and limits act on a moving link only through its collision shape.
      EXPECT_TRUE(urdf.link_node(j.child).child("collision")) << j.child << " moves but has no collision shape";
    }
  }
  ASSERT_EQ(urdf.roots().size(), 1u) << "a model has exactly one root link";
  EXPECT_EQ(urdf.engine_order().size() + 1, urdf.links().size()) << "every link hangs from the root";

  for (const std::string& link : urdf.links())
    EXPECT_TRUE(urdf.link_node(link).child("inertial").child("mass")) << link << " has no mass";
  // The engine's base pose is the root's centre-of-mass frame; loading at a pose and resetting
  // to the same pose agree only when that frame is the root link frame.
  EXPECT_TRUE(urdf.inertial_origin(urdf.roots()[0]).isApprox(Eigen::Isometry3d::Identity()));

  for (const fs::path& file : urdf.referenced_files()) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing";
    int triangles = 0;
    if (file.extension() == ".obj") {
      EXPECT_TRUE(obj_is_consistent(file, &triangles));
    }
  }
}

std::string test_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = fs::relative(info.param, VANTOREL_DATA).replace_extension().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(All, DataUrdf, ::testing::ValuesIn(data_urdfs()), test_name);

TEST(DataDirectory, ShipsTheModelsTheSceneKindsNeed) {
  const fs::path data = VANTOREL_DATA;
  for (const char* file : {"stock/plane.urdf", "workpieces/lego/lego.urdf"})
    EXPECT_TRUE(fs::is_regular_file(data / file)) << file;
  for (const char* folder : {"objects/cube", "objects/cylinder", "objects/box"})
    EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
}

// Rendering cost grows with triangles: an arm with a tool stays low-poly.
TEST(DataDirectory, ArmAndToolsStayLowPoly) {
  int triangles = 0;
  for (const char* file : {"robots/cobot6/cobot6.urdf", "end_effectors/gripper/gripper.urdf",
                           "end_effectors/suction/suction.urdf"}) {
    UrdfTree urdf(fs::path(VANTOREL_DATA) / file);
    ASSERT_TRUE(urdf.ok()) << file;
    std::set<fs::path> meshes;
    for (const pugi::xpath_node& n : urdf.robot().select_nodes("//visual//mesh"))
      meshes.insert(urdf.path().parent_path() / n.node().attribute("filename").as_string());
    for (const fs::path& mesh : meshes) ASSERT_TRUE(obj_is_consistent(mesh, &triangles));
  }
  EXPECT_GT(triangles, 500);
  EXPECT_LT(triangles, 4000);
}

}  // namespace
}  // namespace vantorel::data_test
