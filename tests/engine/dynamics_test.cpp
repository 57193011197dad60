// Stepping the world: contacts, motors, limits, gears, external forces, filters, rays and ids.
#include <cmath>
#include <fstream>

#include "engine_test_support.h"
#include "support/temp_dir.h"

namespace vantorel::engine {
namespace {

using namespace testing;

// Each test builds an engine of its own, places bodies or loads fixtures, gives commands, steps
// and then reads the state back, so no test depends on another's bodies or ids. A motor command is
// given once and holds over the steps that follow, while an external force has to be given again
// for each step. Gravity comes with add_ground(); an engine without it leaves bodies floating,
// which isolates motors, limits and forces. This helper serves where only the end state counts;
// tests that need a peak or a check at every step write their own loop.
void step(Engine& engine, int n) {
  for (int i = 0; i < n; ++i) engine.step_simulation();
}

// The default force is meant to be no constraint on these light fixtures, so the target alone
// decides the motion. A force of 0 switches the motor off, and the joint then moves only by what
// else acts on it.
MotorCommand motor(int joint, double target, double force = 100000) {
  MotorCommand m;
  m.joint_index = joint;
  m.target_position = target;
  m.force = force;
  return m;
}

// Adds metres per second to radians per second, so it is no physical quantity, but it is small
// only when the body neither moves nor turns.
double speed(const BaseVelocity& v) { return v.linear.norm() + v.angular.norm(); }

TEST(Dynamics, AabbOfAKnownBoxIsExact) {  // also guards against a float/double header mismatch
  Engine engine;
  int box = engine.create_box_body(Vec3(0.1, 0.2, 0.3), 1.0, Vec3(1, 2, 3));
  Aabb a = engine.get_aabb(box);
  // Centre plus or minus half extents with no margin added: 1 - 0.1 = 0.9 up to 3 + 0.3 = 3.3.
  expect_near(a.min, Vec3(0.9, 1.8, 2.7), 1e-12);
  expect_near(a.max, Vec3(1.1, 2.2, 3.3), 1e-12);
  // The ground's box sits off its link origin: a compound, padded by the margin.
  int plane = engine.load_urdf(fixture("plane.urdf"));
  Aabb g = engine.get_aabb(plane);
  // The ground spans -100 to 100 sideways and -10 to 0 in height, and each face moves out by the
  // margin of 0.001.
  expect_near(g.min, Vec3(-100.001, -100.001, -10.001), 1e-9);
  expect_near(g.max, Vec3(100.001, 100.001, 0.001), 1e-9);
  // A box body has a base but no links, so link 0 is out of range.
  EXPECT_THROW(engine.get_aabb(box, 0), std::out_of_range);
}

TEST(Dynamics, FreeBoxFallsOntoThePlaneAndRests) {
  Engine engine;
  add_ground(engine);
  // Contacts push a penetration out within one step (contact erp 1): from high drops a body
  // bounces back by up to its impact speed, so this one falls 10 cm.
  int box = engine.create_box_body(Vec3(0.05, 0.05, 0.05), 1.0, Vec3(0.3, 0, 0.15));
  step(engine, 20);
  // Shows that the box really fell from 0.15 before the resting height is checked.
  EXPECT_LT(engine.get_base_position_and_orientation(box).position.z(), 0.14);
  step(engine, 340);
  BasePose p = engine.get_base_position_and_orientation(box);
  // At rest the centre lies one half extent above the floor.
  EXPECT_NEAR(p.position.z(), 0.05, 2e-3);
  EXPECT_NEAR(p.position.x(), 0.3, 0.02);
  EXPECT_LT(speed(engine.get_base_velocity(box)), 1e-2);
}

TEST(Dynamics, PositionMotorsReachTheirTargetsWithin180Steps) {
  Engine engine;
  add_ground(engine);
  int arm = engine.load_urdf(fixture("arm3.urdf"), Vec3::Zero(), Quat::Identity(), true);
  engine.set_joint_motor_control_array(arm, {motor(1, 1.0), motor(2, -0.8)});
  step(engine, 180);
  EXPECT_NEAR(engine.get_joint_state(arm, 1).position, 1.0, 1e-3);
  EXPECT_NEAR(engine.get_joint_state(arm, 2).position, -0.8, 1e-3);
  // A target beyond the limit is clamped to it.
  engine.set_joint_motor_control(arm, motor(1, 5.0));
  step(engine, 180);
  // 3.0 is the joint's upper limit.
  EXPECT_NEAR(engine.get_joint_state(arm, 1).position, 3.0, 1e-3);
}

TEST(Dynamics, OneMotorStepClosesATenthOfTheError) {
  Engine engine;  // no gravity
  int arm = engine.load_urdf(fixture("arm3.urdf"), Vec3::Zero(), Quat::Identity(), true);
  engine.set_joint_motor_control(arm, motor(1, 1.0));
  engine.step_simulation();
  // The joint starts at 0 with a target of 1.0, so a tenth of the error is 0.1 rad.
  EXPECT_NEAR(engine.get_joint_state(arm, 1).position, 0.1 * 1.0 * 1.0, 2e-3);
  // A small force cap limits the torque that the motor applies.
  engine.set_joint_motor_control(arm, motor(1, -2.0, 0.5));
  engine.step_simulation();
  // The error is now about 2.1 rad, which asks for far more torque than 0.5, so the cap is what is
  // applied. Its sign follows the direction, hence the absolute value.
  EXPECT_NEAR(std::abs(engine.get_joint_state(arm, 1).applied_motor_torque), 0.5, 1e-6);
}

TEST(Dynamics, JointLimitsStopAMovingJoint) {
  Engine engine;
  int arm = engine.load_urdf(fixture("arm3.urdf"), Vec3::Zero(), Quat::Identity(), true);
  engine.set_joint_motor_control(arm, motor(1, 0, 0));  // force 0: the joint moves freely
  // At 5 rad/s a step of 1/180 s covers about 0.028 rad, so the joint meets its limit of 3.0 after
  // about four steps.
  engine.reset_joint_state(arm, 1, 2.9, 5.0);
  double highest = 0;
  for (int i = 0; i < 120; ++i) {
    engine.step_simulation();
    // The peak is kept because the joint may swing back from the limit before the loop ends.
    highest = std::max(highest, engine.get_joint_state(arm, 1).position);
  }
  EXPECT_LT(highest, 3.0 + 0.05);
  // The lower bound proves that the joint got to the limit; one held at 2.9 would pass the upper
  // bound alone.
  EXPECT_GT(highest, 2.95);
}

TEST(Dynamics, GearKeepsTwoFingersCoupled) {
  Engine engine;
  add_ground(engine);
  int hand = engine.load_urdf(fixture("two_finger.urdf"), Vec3(0, 0, 0.5), Quat::Identity(), true);
  const JointInfo left = engine.get_joint_info(hand, 0);
  const JointInfo right = engine.get_joint_info(hand, 1);
  int gear = engine.create_gear_constraint(hand, 0, hand, 1);
  EXPECT_EQ(gear, 1);
  GearChange change;
  change.gear_ratio = -1.0;  // both joints turn the same way
  change.max_force = right.joint_max_force;
  change.erp = 1.0;
  engine.change_constraint(gear, change);
  // With its own motor off, the right finger can follow only through the gear.
  engine.set_joint_motor_control(hand, motor(1, 0, 0));
  MotorCommand drive = motor(0, 0.03, left.joint_max_force);
  drive.max_velocity = left.joint_max_velocity;
  engine.set_joint_motor_control(hand, drive);
  for (int i = 0; i < 180; ++i) {
    engine.step_simulation();
    // Checked at every step, since fingers that drift apart on the way could still meet at the
    // end.
    ASSERT_NEAR(engine.get_joint_state(hand, 1).position, engine.get_joint_state(hand, 0).position, 2e-3) << i;
  }
  EXPECT_NEAR(engine.get_joint_state(hand, 0).position, 0.03, 1e-3);

  // Without the gear the right finger stays where it is.
  engine.remove_constraint(gear);
  engine.set_joint_motor_control(hand, motor(0, 0.0, left.joint_max_force));
  step(engine, 180);
  EXPECT_NEAR(engine.get_joint_state(hand, 0).position, 0.0, 1e-3);
  // The left finger has gone back to 0, while the right one, with neither motor nor gear, keeps
  // its 0.03.
  EXPECT_NEAR(engine.get_joint_state(hand, 1).position, 0.03, 2e-3);
  EXPECT_THROW(engine.remove_constraint(gear), std::out_of_range);
}

TEST(Dynamics, ExternalForceLastsOneStep) {
  Engine engine;  // no gravity
  // Set explicitly because the expected speed depends on it.
  engine.set_time_step(1.0 / 180);
  int box = engine.create_box_body(Vec3(0.1, 0.1, 0.1), 2.0, Vec3(0, 0, 1));
  engine.apply_external_force(box, -1, Vec3(10, 0, 0), Vec3(0, 1, 1), ForceFrame::World);
  engine.step_simulation();
  BaseVelocity v = engine.get_base_velocity(box);
  // Force over mass times one step: 10 / 2 / 180 is about 0.028 m/s. A force that lasted would
  // double it in the second step.
  EXPECT_NEAR(v.linear.x(), 10.0 / 2.0 / 180, 1e-3);
  EXPECT_LT(v.angular.z(), 0);  // (0, 1, 0) x (10, 0, 0) points down z
  engine.step_simulation();
  EXPECT_LE(engine.get_base_velocity(box).linear.x(), v.linear.x());  // no force in the second step
}

TEST(Dynamics, CollisionFilterPairLetsABodyFallThrough) {
  Engine engine;
  int plane = add_ground(engine);
  int box = engine.create_box_body(Vec3(0.05, 0.05, 0.05), 1.0, Vec3(0, 0, 0.1));
  step(engine, 120);
  EXPECT_NEAR(engine.get_base_position_and_orientation(box).position.z(), 0.05, 2e-3);
  // Switching the pair off must also undo the contact that already holds the box up, not just
  // prevent new ones.
  engine.set_collision_filter_pair(plane, box, -1, -1, false);  // the pair already touches
  step(engine, 90);
  // 90 steps are half a second, in which a free fall covers more than a metre.
  EXPECT_LT(engine.get_base_position_and_orientation(box).position.z(), -0.5);
}

TEST(Dynamics, UrdfCollisionGroupAndMaskOverrideTheDefaults) {
  Engine engine;
  add_ground(engine);
  const test::TempDir work("vantorel-dynamics-test");
  const std::string path = (work.path() / "ghost.urdf").string();
  // In the static group with an empty mask: neither side accepts the other (the ground's mask
  // leaves out the static group), so it falls through.
  std::ofstream(path) << R"(<robot name="ghost"><link name="a"><inertial><mass value="1"/></inertial>
      <collision group="2" mask="0"><geometry><box size="0.1 0.1 0.1"/></geometry></collision></link></robot>)";
  // The file is complete by now: the unnamed stream that wrote it was destroyed, and so closed, at
  // the end of its statement. The box starts 1 cm above the floor and would come to rest at 0.05
  // if it collided.
  int ghost = engine.load_urdf(path, Vec3(0, 0, 0.06));
  step(engine, 90);
  EXPECT_LT(engine.get_base_position_and_orientation(ghost).position.z(), -0.3);
}

TEST(Dynamics, RayTestReportsTheClosestHitOrAMiss) {
  Engine engine;
  int plane = add_ground(engine);
  int box = engine.create_box_body(Vec3(0.05, 0.05, 0.05), 0.0, Vec3(0, 0, 0.05));
  int arm = engine.load_urdf(fixture("arm3.urdf"), Vec3(2, 0, 0), Quat::Identity(), true);

  RayHit hit = engine.ray_test(Vec3(0, 0, 1), Vec3(0, 0, -1));
  EXPECT_EQ(hit.body_id, box);
  EXPECT_EQ(hit.link_index, -1);
  // The ray runs 2 m down from z = 1 and meets the box top at 0.1, so the fraction is 0.9 / 2 =
  // 0.45.
  EXPECT_NEAR(hit.hit_fraction, 0.45, 1e-6);
  expect_near(hit.hit_position, Vec3(0, 0, 0.1), 1e-6);
  expect_near(hit.hit_normal, Vec3(0, 0, 1), 1e-6);

  RayHit ground = engine.ray_test(Vec3(5, 5, 1), Vec3(5, 5, -1));
  EXPECT_EQ(ground.body_id, plane);
  EXPECT_NEAR(ground.hit_position.z(), 0, 1e-6);

  // The arm's forearm (link 2) lies 0.5 m up, turned 0.5 rad about z by the shoulder's origin.
  const Vec3 on_forearm = Vec3(2, 0, 0) + 0.1 * Vec3(std::cos(0.5), std::sin(0.5), 0);
  // The ray ends 5 cm below the forearm's height, so nothing lower down can be the hit.
  RayHit link = engine.ray_test(on_forearm + Vec3(0, 0, 2), on_forearm + Vec3(0, 0, 0.45));
  EXPECT_EQ(link.body_id, arm);
  EXPECT_EQ(link.link_index, 2);

  // Ends at 0.5, well above the box top. A miss is told by body id -1; the zero position alone
  // could be a real point.
  RayHit miss = engine.ray_test(Vec3(0, 0, 1), Vec3(0, 0, 0.5));
  EXPECT_EQ(miss.body_id, -1);
  EXPECT_EQ(miss.link_index, -1);
  EXPECT_EQ(miss.hit_fraction, 1.0);
  EXPECT_EQ(miss.hit_position, Vec3::Zero());
  EXPECT_EQ(miss.hit_normal, Vec3::Zero());
}

TEST(Dynamics, BodyIdsAreReusedLastFreedFirstAndRestartOnReset) {
  Engine engine;
  add_ground(engine);
  const Vec3 h(0.1, 0.1, 0.1);
  int a = engine.create_box_body(h, 1, Vec3(0, 0, 1));
  int b = engine.create_box_body(h, 1, Vec3(1, 0, 1));
  // The ground took id 0. Gears are numbered apart from bodies and start at 1.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  int hand = engine.load_urdf(fixture("two_finger.urdf"));
  EXPECT_EQ(engine.create_gear_constraint(hand, 0, hand, 1), 1);
  EXPECT_EQ(engine.create_gear_constraint(hand, 0, hand, 1), 2);
  engine.remove_body(a);
  engine.remove_body(hand);  // takes its gears along
  EXPECT_THROW(engine.remove_constraint(1), std::out_of_range);
  // Ids 1 and then 3 were freed, so 3 comes back first, then 1, and only then the unused 4.
  EXPECT_EQ(engine.load_urdf(fixture("two_finger.urdf")), 3);
  EXPECT_EQ(engine.create_box_body(h, 1, Vec3::Zero()), 1);
  EXPECT_EQ(engine.create_box_body(h, 1, Vec3::Zero()), 4);
  EXPECT_THROW(engine.remove_body(a + 100), std::out_of_range);

  engine.reset_simulation();
  EXPECT_TRUE(engine.body_ids().empty());
  // A reset also drops the gravity that add_ground() had set, so a scene has to set it again.
  EXPECT_EQ(engine.gravity(), Vec3::Zero());
  EXPECT_DOUBLE_EQ(engine.time_step(), 1.0 / 180);
  EXPECT_EQ(engine.load_urdf(fixture("two_finger.urdf")), 0);
  EXPECT_EQ(engine.create_gear_constraint(0, 0, 0, 1), 1);
}

TEST(Dynamics, OptionTextGivesWindowSize) {
  EngineOptions o = parse_engine_options("--width=640 --height=480 --headless --width=10");
  // The width is given twice, and the first value wins.
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 480);
  EXPECT_TRUE(o.headless);
  EngineOptions d = parse_engine_options("");
  EXPECT_EQ(d.width, 1024);
  EXPECT_FALSE(d.headless);
  EXPECT_THROW(parse_engine_options("--width=abc"), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::engine
