// The arm and the tools carry what the robot assembly and the end effectors rely on.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "urdf_tree.h"

namespace vantorel::data_test {
namespace {
namespace fs = std::filesystem;

const fs::path kData = VANTOREL_DATA;
const fs::path kArm = kData / "robots/cobot6/cobot6.urdf";

// Forward kinematics from the maker's DH table (standard convention: Rz(theta) Tz(d) Tx(a) Rx(alpha)).
Eigen::Isometry3d dh_flange(const std::array<double, 6>& q) {
  const double d[6] = {0.1625, 0, 0, 0.1333, 0.0997, 0.0996};
  const double a[6] = {0, -0.425, -0.3922, 0, 0, 0};
  const double alpha[6] = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  for (int i = 0; i < 6; ++i)
    t = t * Eigen::AngleAxisd(q[i], Eigen::Vector3d::UnitZ()) * Eigen::Translation3d(a[i], 0, d[i]) *
        Eigen::AngleAxisd(alpha[i], Eigen::Vector3d::UnitX());
  return t;
}

TEST(DataArm, FlangeAtZeroJointsMatchesThePublishedLinkLengths) {
  UrdfTree arm(kArm);
  ASSERT_TRUE(arm.ok()) << arm.error();
  // The assembly grafts a tool onto the last link element: it must be the end of the chain.
  const std::vector<std::string> order = arm.engine_order();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(arm.links().back(), order.back());
  // Without a tool the reported tool pose is the last link's centre of mass: the flange frame.
  EXPECT_TRUE(arm.inertial_origin(order.back()).isApprox(Eigen::Isometry3d::Identity()));
  // The assembly rewrites mesh paths only, so a texture path would not be found from the merged file.
  EXPECT_FALSE(arm.robot().select_node("//texture"));

  const Eigen::Vector3d flange = arm.link_in_root(order.back()).translation();
  EXPECT_NEAR(flange.x(), -0.8172, 1e-12);
  EXPECT_NEAR(flange.y(), -0.2329, 1e-12);
  EXPECT_NEAR(flange.z(), 0.0628, 1e-12);
}

TEST(DataArm, JointOriginsAgreeWithTheDhTable) {
  UrdfTree arm(kArm);
  ASSERT_TRUE(arm.ok()) << arm.error();
  const std::vector<std::string> order = arm.engine_order();
  const std::array<double, 6> cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0.3, -1.2, 1.4, -1.7, -1.57, 0.5},
      {-2.5, 0.7, -3.0, 2.2, 1.1, -4.0},
      {M_PI, -M_PI / 2, M_PI / 2, -M_PI, 2 * M_PI, 0.01},
  };
  for (const auto& q : cases) {
    std::map<std::string, double> values;
    for (int i = 0; i < 6; ++i) {
      const UrdfJoint* j = arm.joint_above(order[i]);
      ASSERT_TRUE(j);
      ASSERT_EQ(j->type, "revolute");
      ASSERT_TRUE(j->axis.isApprox(Eigen::Vector3d::UnitZ()));
      values[j->name] = q[i];
    }
    const Eigen::Isometry3d urdf = arm.link_in_root(order.back(), values);
    const Eigen::Isometry3d dh = dh_flange(q);
    EXPECT_TRUE(urdf.translation().isApprox(dh.translation(), 1e-12)) << urdf.translation().transpose();
    EXPECT_TRUE(urdf.linear().isApprox(dh.linear(), 1e-12)) << "q0 " << q[0] << " q1 " << q[1];
  }
}

struct ToolCase {
  const char* file;
  const char* kind;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.file; }

class DataTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(DataTool, CarriesItsKindAMountingLinkAndAToolFrameFacingTheFlange) {
  UrdfTree tool(kData / GetParam().file);
  ASSERT_TRUE(tool.ok()) << tool.error();
  EXPECT_STREQ(tool.robot().attribute("kind").as_string(), GetParam().kind);

  // The first link replaces the arm's flange link: it is the root, and the first joint hangs from it.
  const std::string mount = tool.links().front();
  ASSERT_EQ(tool.roots(), std::vector<std::string>{mount});
  ASSERT_FALSE(tool.joints().empty());
  // The assembly renames the mounting link and re-points only the first joint's parent at it.
  EXPECT_EQ(tool.joints().front().parent, mount);
  for (size_t i = 1; i < tool.joints().size(); ++i) EXPECT_NE(tool.joints()[i].parent, mount) << tool.joints()[i].name;
  // It rewrites mesh paths only, so a texture path would not be found from the merged file.
  EXPECT_FALSE(tool.robot().select_node("//texture")) << "no textures on a tool";

  const std::vector<std::string> order = tool.engine_order();
  ASSERT_FALSE(order.empty());
  // The first joint in the engine's order gets the index just below the arm's link count, so
  // the robot would count it as an arm joint if it moved; a fixed one keeps joint vectors at six.
  EXPECT_EQ(tool.joint_above(order.front())->type, "fixed");

  // The last link in the engine's order is the tool link; its centre of mass is its frame.
  const std::string tcp = order.back();
  EXPECT_TRUE(tool.inertial_origin(tcp).isApprox(Eigen::Isometry3d::Identity()));
  const Eigen::Isometry3d tcp_in_mount = tool.link_in_root(tcp);
  const Eigen::Vector3d to_flange = -tcp_in_mount.translation().normalized();
  EXPECT_GT(tcp_in_mount.translation().z(), 0.05) << "the working point lies out along the flange axis";
  EXPECT_GT(tcp_in_mount.linear().col(2).dot(to_flange), 1 - 1e-9) << "tool z points back to the flange";
}

INSTANTIATE_TEST_SUITE_P(All, DataTool,
                         ::testing::Values(ToolCase{"end_effectors/gripper/gripper.urdf", "Gripper"},
                                           ToolCase{"end_effectors/suction/suction.urdf", "Suction"}),
                         [](const auto& case_info) { return std::string(case_info.param.kind); });

// The engine clamps a position target to [lower, upper] only when lower <= upper.
double engine_target(const UrdfJoint& j, double target) {
  if (j.lower && j.upper && *j.lower <= *j.upper) return std::clamp(target, *j.lower, *j.upper);
  return target;
}

TEST(DataGripper, PickingClosesAndReleasingOpensBothGearedFingers) {
  UrdfTree gripper(kData / "end_effectors/gripper/gripper.urdf");
  ASSERT_TRUE(gripper.ok()) << gripper.error();
  auto effort = [](const UrdfJoint& j) { return j.node.child("limit").attribute("effort").as_double(); };
  int gears = 0;
  for (const UrdfJoint& m : gripper.joints()) {
    pugi::xml_node mimic = m.node.child("mimic");
    if (!mimic) continue;
    ++gears;
    const UrdfJoint* d = gripper.joint(mimic.attribute("joint").as_string());
    ASSERT_TRUE(d) << m.name << " mimics an unknown joint";
    const std::string text = mimic.attribute("multiplier").as_string("1");
    int k = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), k);
    ASSERT_TRUE(err == std::errc() && end == text.data() + text.size()) << "multiplier '" << text << "'";
    ASSERT_NE(k, 0);
    ASSERT_TRUE(d->lower && d->upper && m.lower && m.upper);

    // The gripper aims the driver at lower -/+ upper and the mimic at (lower -/+ upper) * k; a gear
    // of ratio k holds q_d + k q_m = 0, so the mimic's target stands for q_d = -k t_m. Both
    // fingers are closed at 0.
    auto targets = [&](bool pickup) {
      const double sign = pickup ? -1 : 1;
      return std::pair{engine_target(*d, *d->lower + sign * *d->upper),
                       -k * engine_target(m, (*m.lower + sign * *m.upper) * k)};
    };
    const auto [open_d, open_m] = targets(false);
    EXPECT_NE(open_d, 0);
    EXPECT_DOUBLE_EQ(open_d, open_m) << "releasing: both motors agree on one open position";
    const auto [pick_d, pick_m] = targets(true);
    EXPECT_LE(pick_d * open_d, 0) << "picking drives the driver closed (or past closed, pressing)";
    EXPECT_LE(pick_m * open_d, 0) << "picking drives the mimic closed (or past closed, pressing)";

    // A joint without limits relies on the gear to stop at closed; the gear is as strong as the
    // mimic's force, so only a driver weaker than that may go without limits.
    EXPECT_LE(*m.lower, *m.upper) << "an unlimited mimic would push through the gear";
    if (*d->lower > *d->upper) {
      EXPECT_LT(effort(*d), effort(m));
    }
  }
  EXPECT_EQ(gears, 1);
}

std::vector<Eigen::Vector3d> obj_vertices(const fs::path& path) {
  std::vector<Eigen::Vector3d> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream words(line.substr(2));
    Eigen::Vector3d v;
    words >> v.x() >> v.y() >> v.z();
    out.push_back(v);
  }
  return out;
}

TEST(DataSuction, RayStartsOutsideTheToolAndLeavesThroughTheCup) {
  UrdfTree suction(kData / "end_effectors/suction/suction.urdf");
  ASSERT_TRUE(suction.ok()) << suction.error();
  const std::string tcp = suction.engine_order().back();
  const Eigen::Isometry3d tcp_in_mount = suction.link_in_root(tcp);
  // The ray runs 0.02 m along the tool's -z from the working point.
  const Eigen::Vector3d start = tcp_in_mount.translation();
  const Eigen::Vector3d end = tcp_in_mount * Eigen::Vector3d(0, 0, -0.02);
  EXPECT_GT(end.z(), start.z()) << "the ray points away from the flange";

  double farthest = -1;
  for (const std::string& link : suction.links()) {
    const Eigen::Isometry3d link_in_mount = suction.link_in_root(link);
    for (const pugi::xml_node collision : suction.link_node(link).children("collision")) {
      const pugi::xml_node mesh = collision.child("geometry").child("mesh");
      ASSERT_TRUE(mesh) << "collision shapes of the suction tool are meshes";
      const Eigen::Isometry3d placed = link_in_mount * parse_origin(collision.child("origin"));
      for (const Eigen::Vector3d& v : obj_vertices(suction.path().parent_path() / mesh.attribute("filename").as_string()))
        farthest = std::max(farthest, (placed * v).z());
    }
  }
  EXPECT_GT(farthest, 0.05);
  EXPECT_GT(start.z(), farthest) << "the working point lies beyond the cup's lip";
  EXPECT_LT(start.z() - farthest, 0.005);
}

}  // namespace
}  // namespace vantorel::data_test
