// Loading URDF models: link order, joint info, frames, link state and load failures.
#include <cmath>
#include <fstream>
#include <numbers>

#include "engine_test_support.h"
#include "support/temp_dir.h"

namespace vantorel::engine {
namespace {

using namespace testing;
// The quarter turn about x that arm3 uses twice, in the elbow's joint origin and in the forearm's
// inertial frame. The expected frames below are built from it.
constexpr double kHalfPi = std::numbers::pi / 2;

// Checks the numbering that callers rely on: a link's whole subtree comes before its next sibling,
// and joint i is the one that leads to link i.
TEST(UrdfBody, LinksAreNumberedDepthFirstWithChildrenInJointOrder) {
  Engine engine;
  int id = engine.load_urdf(fixture("branching.urdf"));
  ASSERT_EQ(engine.get_num_joints(id), 5);
  struct Row {
    const char* joint;
    const char* link;
    JointType type;
    int parent, q_index, u_index;
  };
  // The free base takes 7 position coordinates (three for position, four for the quaternion) and 6
  // velocities, so the first joint has q_index 7 and u_index 6. Each moving joint adds one to
  // both. The fixed j_b1 has -1 for both and takes no slot, so j_b2 follows j_b directly with 10
  // and 9. A parent of -1 is the base.
  const Row rows[] = {
      {"j_a", "a", JointType::Revolute, -1, 7, 6},       {"j_a1", "a1", JointType::Revolute, 0, 8, 7},
      {"j_b", "b", JointType::Prismatic, -1, 9, 8},      {"j_b1", "b1", JointType::Fixed, 2, -1, -1},
      {"j_b2", "b2", JointType::Revolute, 2, 10, 9},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    JointInfo info = engine.get_joint_info(id, i);
    EXPECT_EQ(info.joint_index, i);
    EXPECT_EQ(info.joint_name, rows[i].joint);
    EXPECT_EQ(info.link_name, rows[i].link);
    EXPECT_EQ(info.joint_type, rows[i].type);
    EXPECT_EQ(info.parent_index, rows[i].parent);
    EXPECT_EQ(info.q_index, rows[i].q_index);
    EXPECT_EQ(info.u_index, rows[i].u_index);
    EXPECT_EQ(info.flags, info.joint_type == JointType::Fixed ? 0 : 1);
  }
  // Continuous joints and joints without <limit> bounds report 0 / -1.
  EXPECT_EQ(engine.get_joint_info(id, 0).joint_lower_limit, 0);
  EXPECT_EQ(engine.get_joint_info(id, 0).joint_upper_limit, -1);
  // Valid indices are 0 to 4. The value -1 stands for the base elsewhere, but the base has no
  // joint and is refused here too.
  EXPECT_THROW(engine.get_joint_info(id, 5), std::out_of_range);
  EXPECT_THROW(engine.get_joint_info(id, -1), std::out_of_range);
}

// Joint positions are given in the parent's centre-of-mass frame and axes in the child's, not in
// the URDF link frames. Loading at (1, 2, 0) must therefore leave no trace in the values.
TEST(UrdfBody, JointInfoUsesCentreOfMassFrames) {
  Engine engine;
  int id = engine.load_urdf(fixture("arm3.urdf"), Vec3(1, 2, 0));
  ASSERT_EQ(engine.get_num_joints(id), 3);

  JointInfo mount = engine.get_joint_info(id, 0);
  EXPECT_EQ(mount.joint_name, "mount_joint");
  EXPECT_EQ(mount.joint_type, JointType::Fixed);
  // A fixed joint has no direction of motion and reports a zero vector as its axis.
  EXPECT_EQ(mount.joint_axis, Vec3::Zero());
  expect_near(mount.parent_frame_pos, Vec3(0, 0, 0.05), 1e-12);  // joint at 0.1, base COM at 0.05

  JointInfo shoulder = engine.get_joint_info(id, 1);
  EXPECT_EQ(shoulder.joint_damping, 0.1);
  EXPECT_EQ(shoulder.joint_friction, 0.2);
  EXPECT_EQ(shoulder.joint_lower_limit, -3);
  EXPECT_EQ(shoulder.joint_upper_limit, 3);
  EXPECT_EQ(shoulder.joint_max_force, 50);
  EXPECT_EQ(shoulder.joint_max_velocity, 2);
  // The shoulder sits 0.1 above the mount's link frame and the mount's centre of mass 0.05 above
  // it, which leaves 0.05.
  expect_near(shoulder.parent_frame_pos, Vec3(0, 0, 0.05), 1e-12);
  // The inverse of the joint origin's rotation (identity inertial rotations on both sides).
  EXPECT_LT(angle_between(shoulder.parent_frame_orn, Quat(Eigen::AngleAxisd(-0.5, Vec3::UnitZ()))), 1e-12);
  expect_near(shoulder.joint_axis, Vec3(0, 0, 1), 1e-12);

  // The forearm's inertial frame is turned by +90 degrees about x: the axis is seen from it.
  JointInfo elbow = engine.get_joint_info(id, 2);
  const Eigen::Matrix3d r_inertial = geometry::matrix_from_euler(Vec3(kHalfPi, 0, 0));
  const Eigen::Matrix3d r_joint = geometry::matrix_from_euler(Vec3(kHalfPi, 0, 0));
  // Turning z back by 90 degrees about x gives (0, 1, 0), so the elbow axis is y in the forearm's
  // inertial frame.
  expect_near(elbow.joint_axis, r_inertial.transpose() * Vec3::UnitZ(), 1e-12);
  // The elbow is 0.3 along the upper arm's link frame, less 0.15 to that link's centre of mass.
  expect_near(elbow.parent_frame_pos, Vec3(0, 0, 0.15), 1e-12);
  // The two quarter turns add up to a half turn about x. Leaving out either one would be wrong by
  // 90 degrees.
  EXPECT_LT(angle_between(elbow.parent_frame_orn, Quat(r_inertial.transpose() * r_joint.transpose())), 1e-12);
}

TEST(UrdfBody, BaseIsTheRootCentreOfMassFrame) {
  Engine engine;
  const Quat turn(Eigen::AngleAxisd(0.4, Vec3(1, 1, 0).normalized()));
  int id = engine.load_urdf(fixture("arm3.urdf"), Vec3(1, 2, 3), turn);
  BasePose base = engine.get_base_position_and_orientation(id);
  // The load pose places the root link frame, while the base pose is reported at the centre of
  // mass, 0.05 up the link's own z. That offset has to be turned with the body: added unturned, it
  // would be off by about 0.02.
  expect_near(base.position, Vec3(1, 2, 3) + turn * Vec3(0, 0, 0.05), 1e-12);
  EXPECT_LT(angle_between(base.orientation, turn), 1e-12);

  // Resetting to the load arguments moves the body by the inertial offset, and stops it.
  engine.reset_base_velocity(id, Vec3(1, 0, 0), Vec3(0, 0, 1));
  // Unlike load_urdf, the reset takes the centre-of-mass pose, so the position read back is the
  // argument itself with no offset added.
  engine.reset_base_position_and_orientation(id, Vec3(1, 2, 3), turn);
  expect_near(engine.get_base_position_and_orientation(id).position, Vec3(1, 2, 3), 1e-12);
  EXPECT_EQ(engine.get_base_velocity(id).linear, Vec3::Zero());
  EXPECT_EQ(engine.get_base_velocity(id).angular, Vec3::Zero());
}

// Link states are read straight after the joint resets without a simulation step, so a reset alone
// has to bring the link frames up to date.
TEST(UrdfBody, LinkStateFollowsAJointReset) {
  Engine engine;
  const Quat base_turn(Eigen::AngleAxisd(0.3, Vec3::UnitZ()));
  int id = engine.load_urdf(fixture("arm3.urdf"), Vec3(1, 2, 0), base_turn, true);
  engine.reset_joint_state(id, 1, 0.3);
  engine.reset_joint_state(id, 2, -0.7);
  engine.reset_joint_state(id, 0, 5.0);  // a fixed joint: ignored
  EXPECT_EQ(engine.get_joint_state(id, 1).position, 0.3);
  EXPECT_EQ(engine.get_joint_state(id, 0).position, 0);

  // The URDF chain of link frames, written out independently.
  Eigen::Isometry3d root = Eigen::Isometry3d::Identity();
  root.linear() = base_turn.toRotationMatrix();
  root.translation() = Vec3(1, 2, 0);
  const Eigen::Isometry3d mount = root * frame(Vec3(0, 0, 0.1));
  // The joint origin comes first and the joint's own rotation after it. Both are about z here, so
  // the upper arm is turned by 0.5 + 0.3 = 0.8 relative to the mount.
  const Eigen::Isometry3d upper = mount * frame(Vec3(0, 0, 0.1), Vec3(0, 0, 0.5)) * rot_z(0.3);
  // Here the order matters: the origin's quarter turn about x tilts the axis, and the -0.7 then
  // acts about the tilted z.
  const Eigen::Isometry3d fore = upper * frame(Vec3(0, 0, 0.3), Vec3(kHalfPi, 0, 0)) * rot_z(-0.7);
  const Eigen::Isometry3d fore_inertial = frame(Vec3(0.1, 0, 0.02), Vec3(kHalfPi, 0, 0));
  const Eigen::Isometry3d fore_com = fore * fore_inertial;

  // The state has two frames for one link: the world_link_frame fields match fore, and the
  // link_world fields match fore_com, which adds the inertial offset.
  LinkState s = engine.get_link_state(id, 2);
  expect_near(s.world_link_frame_position, fore.translation(), 1e-12);
  EXPECT_LT(angle_between(s.world_link_frame_orientation, Quat(fore.linear())), 1e-12);
  expect_near(s.link_world_position, fore_com.translation(), 1e-12);
  EXPECT_LT(angle_between(s.link_world_orientation, Quat(fore_com.linear())), 1e-12);
  expect_near(s.local_inertial_frame_position, Vec3(0.1, 0, 0.02), 1e-15);
  EXPECT_LT(angle_between(s.local_inertial_frame_orientation, Quat(fore_inertial.linear())), 1e-15);

  expect_near(engine.get_link_state(id, 0).world_link_frame_position, mount.translation(), 1e-12);
  // The base is not a link here. Its pose comes from get_base_position_and_orientation.
  EXPECT_THROW(engine.get_link_state(id, -1), std::out_of_range);
}

TEST(UrdfBody, FixedBaseStaysAndFreeBaseFalls) {
  Engine engine;
  engine.set_gravity(Vec3(0, 0, -9.81));
  // Both arms load at height 1, so their base centres of mass start at 1.05. The fixed one must
  // keep exactly that value, and the free one must drop by more than 0.05. No ground is loaded, so
  // nothing stops the fall.
  int fixed = engine.load_urdf(fixture("arm3.urdf"), Vec3(0, 0, 1), Quat::Identity(), true);
  int free = engine.load_urdf(fixture("arm3.urdf"), Vec3(2, 0, 1));
  for (int i = 0; i < 24; ++i) engine.step_simulation();
  EXPECT_EQ(engine.get_base_position_and_orientation(fixed).position.z(), 1.05);
  EXPECT_LT(engine.get_base_position_and_orientation(free).position.z(), 1.0);
  // The mount is welded to the falling base: same linear velocity, in world coordinates.
  const Vec3 base_velocity = engine.get_base_velocity(free).linear;
  EXPECT_LT(base_velocity.z(), -0.5);
  // The mount's centre of mass is 0.1 above the base's, so the velocities agree only if the body
  // falls without tipping and both are given in world axes.
  expect_near(engine.get_link_state(free, 0).world_linear_velocity, base_velocity, 1e-9);
}

TEST(UrdfBody, LoadFailuresNameTheProblem) {
  Engine engine;
  EXPECT_THROW(engine.load_urdf(fixture("no_such_file.urdf")), std::runtime_error);
  const test::TempDir work("vantorel-urdf-test");
  const std::string dir = work.path().string();
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // Each text is well-formed XML with a single defect, and the message is only a fragment to look
  // for, so the rest of the wording can change freely.
  const Case cases[] = {
      {"two_roots.urdf", R"(<robot name="r"><link name="a"/><link name="b"/></robot>)", "more than one root"},
      {"no_limit.urdf",
       R"(<robot name="r"><link name="a"/><link name="b"/>
          <joint name="j" type="revolute"><parent link="a"/><child link="b"/></joint></robot>)",
       "needs <limit>"},
      {"bad_number.urdf", R"(<robot name="r"><link name="a"><inertial><mass value="x"/></inertial></link></robot>)",
       "not a list of numbers"},
      {"missing_mesh.urdf",
       R"(<robot name="r"><link name="a"><collision><geometry><mesh filename="nowhere.obj"/></geometry></collision></link></robot>)",
       "mesh 'nowhere.obj' not found"},
      {"unknown_parent.urdf",
       R"(<robot name="r"><link name="a"/><joint name="j" type="fixed"><parent link="x"/><child link="a"/></joint></robot>)",
       "unknown parent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before load_urdf opens it.
    std::ofstream(path) << c.text;
    try {
      engine.load_urdf(path);
      // Reached only if the load did not throw. It records the failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A failed load must not leave a partly built body registered in the engine.
  EXPECT_TRUE(engine.body_ids().empty());
}

TEST(UrdfBody, VisualInstancesGiveLinkFramesAndMaterials) {
  Engine engine;
  int id = engine.load_urdf(fixture("arm3.urdf"), Vec3(1, 0, 0), Quat::Identity(), true);
  engine.reset_joint_state(id, 1, 0.25);
  std::vector<VisualInstance> instances = engine.visual_instances();
  // Fatal on a wrong count, because the entries are indexed below. Links without visuals get no
  // instance, so an entry's position in the vector is not its link index: entry 1 is link 1 only
  // because the base takes entry 0 and the mount is skipped.
  ASSERT_EQ(instances.size(), 3u);  // base, upper, fore; the mount has no visual
  EXPECT_EQ(instances[0].link_index, -1);
  EXPECT_EQ(instances[1].link_index, 1);
  EXPECT_EQ(instances[2].link_index, 2);
  // X_WL is the link frame, so the base is at height 0 and not at its centre of mass, 0.05 higher.
  expect_near(instances[0].X_WL.translation(), Vec3(1, 0, 0), 1e-12);
  LinkState fore = engine.get_link_state(id, 2);
  expect_near(instances[2].X_WL.translation(), fore.world_link_frame_position, 1e-12);
  const VisualShape& base_shape = instances[0].shapes->at(0);
  EXPECT_EQ(base_shape.geometry, VisualGeometry::Box);
  EXPECT_TRUE(base_shape.has_material);  // the named robot-level material "grey"
  EXPECT_FLOAT_EQ(base_shape.rgba[0], 0.5f);
  EXPECT_FLOAT_EQ(instances[2].shapes->at(0).rgba[1], 0.0f);  // inline "red"

  engine.change_visual_shape_texture(id, -1, 7);
  // The instances are fetched again, so the check covers what the engine now reports for the base,
  // link -1, and not the list taken earlier.
  EXPECT_EQ(engine.visual_instances()[0].shapes->at(0).texture_id, 7);

  int tray = engine.load_urdf(fixture("tray.urdf"), Vec3::Zero(), Quat::Identity(), true);
  // The returned vector is gone after this line, so the reference relies on the shape list being
  // held outside it. The tray was loaded last and its instance is expected at the back.
  const VisualShape& mesh = engine.visual_instances().back().shapes->at(0);
  EXPECT_EQ(engine.visual_instances().back().body_id, tray);
  EXPECT_EQ(mesh.geometry, VisualGeometry::Mesh);
  // The path must come out absolute. Only its ending is compared, as the directory before it
  // depends on where the fixtures are.
  EXPECT_TRUE(mesh.mesh_path.front() == '/' && mesh.mesh_path.ends_with("meshes/tray.obj")) << mesh.mesh_path;
}

}  // namespace
}  // namespace vantorel::engine
