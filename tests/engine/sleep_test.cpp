// Resting free bodies sleep; whatever changes them or takes their support away wakes them.
#include "engine_test_support.h"

namespace vantorel::engine {
namespace {

using namespace testing;

struct RestingStack : ::testing::Test {
  Engine engine;
  int plane = -1, lower = -1, upper = -1;

  void SetUp() override {
    plane = add_ground(engine);
    lower = engine.create_box_body(Vec3(0.05, 0.05, 0.05), 1.0, Vec3(0, 0, 0.051));
    upper = engine.create_box_body(Vec3(0.03, 0.03, 0.03), 0.2, Vec3(0, 0, 0.131));
    step(540);  // three seconds: long enough to fall asleep
    ASSERT_NEAR(z(upper), 0.13, 2e-3);
  }
  void step(int n) {
    for (int i = 0; i < n; ++i) engine.step_simulation();
  }
  double z(int body) const { return engine.get_base_position_and_orientation(body).position.z(); }
};

TEST_F(RestingStack, SleepingBodiesStayAtRest) {
  step(180);
  EXPECT_NEAR(z(lower), 0.05, 2e-3);
  EXPECT_LT(engine.get_base_velocity(upper).linear.norm(), 0.01);
}

TEST_F(RestingStack, ForceWakesTheBodyItActsOn) {
  for (int i = 0; i < 30; ++i) {
    engine.apply_external_force(upper, -1, Vec3(2, 0, 0), engine.get_base_position_and_orientation(upper).position,
                                ForceFrame::World);
    engine.step_simulation();
  }
  EXPECT_GT(engine.get_base_position_and_orientation(upper).position.x(), 0.01);
}

TEST_F(RestingStack, RemovingTheSupportWakesWhatLiesOnIt) {
  engine.remove_body(lower);
  step(360);
  EXPECT_NEAR(z(upper), 0.03, 3e-3);
}

TEST_F(RestingStack, MovingTheGroundWakesWhatLiesOnIt) {
  engine.reset_base_position_and_orientation(plane, Vec3(0, 0, -0.1), Quat::Identity());
  step(360);
  EXPECT_NEAR(z(lower), -0.05, 3e-3);
  EXPECT_NEAR(z(upper), 0.03, 3e-3);
}

TEST_F(RestingStack, DisablingTheGroundContactWakesTheBody) {
  engine.set_collision_filter_pair(plane, lower, -1, -1, false);
  step(60);
  EXPECT_LT(z(lower), 0.0);
}

TEST_F(RestingStack, ResetVelocityWakesTheBody) {
  engine.reset_base_velocity(upper, Vec3(0, 0, 1), Vec3::Zero());
  step(10);
  EXPECT_GT(z(upper), 0.15);
}

// Fingers pointing down, opened wide while the box falls asleep between them, then closed on it.
// Under stiff contacts: with the cell's softer ones, the two fingers, each driven on its own, push
// the box up to 7 mm off the middle before the other one meets it (the cell's grippers couple
// their fingers by gears).
TEST(SleepingBody, FingersClosingOnItMeetIt) {
  Engine engine;
  add_ground(engine);
  PhysicsParameters stiff;
  stiff.contact_erp = 1;
  stiff.max_contact_correction_speed = 0;  // no bound
  engine.set_physics_engine_parameter(stiff);
  const int hand = engine.load_urdf(fixture("two_finger.urdf"), Vec3(0, 0, 0.075),
                                    Quat(Eigen::AngleAxisd(M_PI, Vec3::UnitX())), true);
  auto drive = [&](double target) {
    for (int joint : {0, 1}) {
      MotorCommand c;
      c.joint_index = joint;
      c.target_position = target;
      c.force = 20;
      c.max_velocity = 0.2;
      engine.set_joint_motor_control(hand, c);
    }
  };
  drive(0.04);
  const int box = engine.create_box_body(Vec3(0.015, 0.015, 0.015), 0.05, Vec3(0, 0, 0.016));
  for (int i = 0; i < 900; ++i) engine.step_simulation();  // five seconds: the box sleeps
  ASSERT_FALSE(engine.any_body_awake());

  drive(0);
  for (int i = 0; i < 180; ++i) engine.step_simulation();
  // Each finger's inner face is 5 mm from the palm's middle at 0; the box is 15 mm from it.
  EXPECT_NEAR(engine.get_joint_state(hand, 0).position, 0.01, 2e-3);
  EXPECT_NEAR(engine.get_joint_state(hand, 1).position, 0.01, 2e-3);
  EXPECT_NEAR(engine.get_base_position_and_orientation(box).position.y(), 0, 2e-3);
}

}  // namespace
}  // namespace vantorel::engine
