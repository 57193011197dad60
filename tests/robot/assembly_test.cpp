// The merged robot model: the tool grafted onto the arm's last link, mesh paths, gear triples,
// and the errors that name the file and what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "objects/robot/assembly.h"
#include "support/temp_dir.h"

namespace vantorel::robot {
namespace {
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kData = fs::path(VANTOREL_FIXTURES) / "scene_data";

// Lists direct children only, in document order, which lets the tests check the order of links as
// well as their names. A child without a name yields an empty string.
std::vector<std::string> names_of(const pugi::xml_node& robot, const char* tag) {
  std::vector<std::string> out;
  for (pugi::xml_node n : robot.children(tag)) out.push_back(n.attribute("name").as_string());
  return out;
}

TEST(RobotAssembly, WithoutToolKeepsTheArmAndRewritesMeshPaths) {
  // An empty tool path stands for a robot without a tool.
  const MergedModel m = merge_robot_model(kData, "robots/short_arm/short_arm.urdf", "");
  EXPECT_EQ(m.arm_link_count, 7);
  EXPECT_EQ(m.tool_kind, "");
  EXPECT_TRUE(m.gears.empty());
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(m.urdf.rfind("<robot", 0), 0u) << "the robot element alone, without a declaration";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(m.urdf.c_str()));
  // The path is resolved against the folder of the URDF file, not against the data root, and
  // written out in full.
  EXPECT_EQ(doc.select_node("//mesh").node().attribute("filename").as_string(),
            (kData / "robots/short_arm" / "meshes/base.obj").string());
  EXPECT_EQ(names_of(doc.child("robot"), "link").size(), 7u);
}

TEST(RobotAssembly, GraftsTheToolInPlaceOfTheLastLink) {
  const MergedModel m = merge_robot_model(kData, "robots/short_arm/short_arm.urdf", "end_effectors/geared/geared.urdf");
  EXPECT_EQ(m.arm_link_count, 7) << "counted before the graft";
  EXPECT_EQ(m.tool_kind, "Gripper");
  // A triple holds the joint that is followed, the joint that follows it, and the multiplier.
  // Finger a drives both others, b in the opposite sense and c in the same.
  EXPECT_EQ(m.gears, (std::vector<GearTriple>{{"geared_finger_a_joint", "geared_finger_b_joint", -1},
                                              {"geared_finger_a_joint", "geared_finger_c_joint", 1}}));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(m.urdf.c_str()));
  const pugi::xml_node robot = doc.child("robot");
  // Six arm links keep their places. The seventh name, wrist_3_link, now belongs to the tool's
  // mounting link, and the tool's four other links come after it, so 11 links remain and no name
  // occurs twice.
  EXPECT_EQ(names_of(robot, "link"),
            (std::vector<std::string>{"base_link", "shoulder_link", "upper_arm_link", "forearm_link", "wrist_1_link",
                                      "wrist_2_link", "wrist_3_link", "geared_finger_a", "geared_finger_b",
                                      "geared_finger_c", "geared_tcp"}))
      << "the mounting link took the flange's name and place at the end";
  const pugi::xml_node first_tool_joint = robot.find_child_by_attribute("joint", "name", "geared_finger_a_joint");
  EXPECT_STREQ(first_tool_joint.child("parent").attribute("link").as_string(), "wrist_3_link");
  for (const char* joint : {"geared_finger_b_joint", "geared_finger_c_joint", "geared_tcp_joint"}) {
    EXPECT_STREQ(robot.find_child_by_attribute("joint", "name", joint).child("parent").attribute("link").as_string(),
                 "wrist_3_link")
        << joint << " follows the mounting link's new name";
  }
  EXPECT_STREQ(robot.last_child().attribute("name").as_string(), "geared_tcp_joint") << "joints after the links";
  // The tool's meshes are resolved against the tool's own folder, although they end up in one
  // document with the arm's.
  EXPECT_EQ(doc.select_node("//mesh[contains(@filename, 'palm')]").node().attribute("filename").as_string(),
            (kData / "end_effectors/geared" / "meshes/palm.obj").string());
}

TEST(RobotAssembly, WritesANewFileForEveryModel) {
  const MergedModel m = merge_robot_model(kData, "robots/short_arm/short_arm.urdf", "");
  const test::TempDir dir("vantorel-assembly");
  // The same model goes to the same directory twice, and the first file still exists during the
  // second call, so the names have to differ.
  const fs::path a = write_merged_model(m, dir.path()), b = write_merged_model(m, dir.path());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir.path());
  EXPECT_EQ(test::read_file(a), m.urdf);
  fs::remove(a);
  fs::remove(b);
}

// A tool file with the given joints below a mounting link and a second link.
std::string tool_text(const std::string& joints) {
  return R"(<robot name="t" kind="Gripper"><link name="m"/><link name="f"/><link name="g"/>)" + joints + "</robot>";
}

TEST(RobotAssembly, FailsNamingTheFileAndTheFault) {
  const test::TempDir dir("vantorel-assembly");
  // Arm and tool paths share one root, so the arm is copied next to the tool files written below.
  fs::copy(kData / "robots", dir.path() / "robots", fs::copy_options::recursive);
  // A sound joint without a mimic element. The multiplier cases put it first, so that the fault
  // lies in joint b alone.
  const std::string prismatic = R"(<joint name="a" type="prismatic"><parent link="m"/><child link="f"/></joint>)";
  struct Case {
    std::string file, text, fault;
  };
  // The cases go from the outside in: text that is not well-formed XML, a wrong root element,
  // multipliers that are a fraction or a word, and a first joint without a parent.
  const std::vector<Case> cases{
      {"tools/broken.urdf", "<robot><link name='m'>", "tools/broken.urdf"},
      {"tools/none.urdf", "<model/>", "no robot element"},
      {"tools/half.urdf",
       tool_text(prismatic + R"(<joint name="b" type="prismatic"><parent link="m"/><child link="g"/>)"
                             R"(<mimic joint="a" multiplier="1.5"/></joint>)"),
       "multiplier '1.5' of joint 'b' is not an integer"},
      {"tools/word.urdf",
       tool_text(prismatic + R"(<joint name="b" type="prismatic"><parent link="m"/><child link="g"/>)"
                             R"(<mimic joint="a" multiplier="two"/></joint>)"),
       "multiplier 'two'"},
      {"tools/orphan.urdf", tool_text(R"(<joint name="a" type="fixed"><child link="f"/></joint>)"),
       "first joint 'a' has no parent element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write_file(c.file, c.text);
    try {
      merge_robot_model(dir.path(), "robots/short_arm/short_arm.urdf", c.file);
      // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The file is checked apart from the fault, since a message with only the fault would not
      // say which of the two models to look at.
      EXPECT_THAT(e.what(), HasSubstr(c.file));
      EXPECT_THAT(e.what(), HasSubstr(c.fault));
    }
  }
  EXPECT_THAT([&] { merge_robot_model(dir.path(), "robots/missing.urdf", ""); },
              ThrowsMessage<std::runtime_error>(HasSubstr("robots/missing.urdf' cannot be read")));
}

TEST(RobotAssembly, MultipliersAreSignedDecimalIntegers) {
  const test::TempDir dir("vantorel-assembly");
  fs::copy(kData / "robots", dir.path() / "robots", fs::copy_options::recursive);
  // A plus sign and blanks around the number are accepted, and 0 is kept as a value of its own and
  // does not count as a missing gear.
  const std::vector<std::pair<std::string, int>> cases{{"-1", -1}, {"+3", 3}, {" 2 ", 2}, {"0", 0}};
  for (const auto& [text, value] : cases) {
    // The joint follows x, which the tool file does not declare. The merge is expected to record
    // the name all the same.
    dir.write_file("t.urdf", tool_text(R"(<joint name="a" type="prismatic"><parent link="m"/><child link="f"/>)"
                                       R"(<mimic joint="x" multiplier=")" + text + R"("/></joint>)"));
    const MergedModel m = merge_robot_model(dir.path(), "robots/short_arm/short_arm.urdf", "t.urdf");
    // Stops the test here on a wrong count, because the next line reads the first element.
    ASSERT_EQ(m.gears.size(), 1u);
    EXPECT_EQ(m.gears[0], (GearTriple{"x", "a", value})) << text;
  }
}

}  // namespace
}  // namespace vantorel::robot
