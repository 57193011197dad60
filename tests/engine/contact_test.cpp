// Contacts between a hand, small workpieces and the things they lie on: overlaps that a strong
// motor or a fast fall leaves behind are taken back without launching the workpiece, and a box
// squeezed between two driven fingers goes where the hand goes.
#include <algorithm>
#include <cmath>

#include "engine_test_support.h"

namespace vantorel::engine {
namespace {

using namespace testing;

// A world with the scene's contact settings (contact erp 0.8, correction at most 0.1 m/s), or
// with another bound on the correction speed (0: none).
struct ContactWorld {
  explicit ContactWorld(double max_correction_speed) {
    add_ground(engine);
    PhysicsParameters p;
    p.contact_erp = 0.8;
    p.max_contact_correction_speed = max_correction_speed;
    engine.set_physics_engine_parameter(p);
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) engine.step_simulation();
  }
  Vec3 position(int body) const { return engine.get_base_position_and_orientation(body).position; }
  double speed(int body) const { return engine.get_base_velocity(body).linear.norm(); }
  // The speed of a body thrown: sideways or upwards, not falling.
  double thrown_speed(int body) const {
    const Vec3 v = engine.get_base_velocity(body).linear;
    return std::max(v.head<2>().norm(), v.z());
  }
  Engine engine;
};

// The lift hand of the fixtures: joint 0 lifts, 1 turns, 2 and 3 open the fingers.
struct Hand {
  Hand(Engine& e, double height) : engine(e) {
    id = engine.load_urdf(fixture("lift_hand.urdf"), Vec3(0, 0, height), Quat::Identity(), true);
    lift(0);
    turn(0);
  }
  void drive(int joint, double target, double force, double max_velocity) {
    MotorCommand c;
    c.joint_index = joint;
    c.target_position = target;
    c.force = force;
    c.max_velocity = max_velocity;
    engine.set_joint_motor_control(id, c);
  }
  void fingers(double opening) {
    drive(2, opening, 20, 0.2);
    drive(3, opening, 20, 0.2);
  }
  void lift(double z, double force = 500) { drive(0, z, force, 1); }
  void turn(double angle) { drive(1, angle, 50, 3); }
  Engine& engine;
  int id = -1;
};

const Vec3 kBrick{0.0079, 0.0079, 0.0048};  // a 2x2 toy brick's body, 50 g as modelled

// A brick left 6 mm deep in the floor, as a finger coming down on it at 100-300 N leaves it, is
// pushed out at no more than the bound and stays on the floor. Without a bound (contact erp 0.8)
// the overlap comes back as about 0.9 m/s and the brick jumps.
TEST(Contact, BrickPressedIntoTheFloorIsPushedOutWithoutBeingLaunched) {
  struct Case {
    double max_correction_speed;
    bool launched;
  };
  for (const Case c : {Case{0.1, false}, Case{0, true}}) {
    ContactWorld w(c.max_correction_speed);
    const int brick = w.engine.create_box_body(kBrick, 0.05, Vec3(0, 0, kBrick.z() - 0.006));
    double highest = 0, fastest = 0;
    for (int i = 0; i < 180; ++i) {
      w.step();
      highest = std::max(highest, w.position(brick).z() - kBrick.z());
      fastest = std::max(fastest, w.thrown_speed(brick));
    }
    if (c.launched) {
      EXPECT_GT(fastest, 0.5);
      EXPECT_GT(highest, 0.01);
    } else {
      EXPECT_LT(fastest, 0.11);
      EXPECT_LT(highest, 0.001);
      EXPECT_NEAR(w.position(brick).z(), kBrick.z(), 2e-4) << "out of the floor after a second";
    }
  }
}

// A box falling at 2 m/s onto the top of a wall overlaps it by more than a step's fall before the
// contact is found (the bin's wall took 15.6 mm). It stops on the wall; it does not fly off at
// nearly its impact speed.
TEST(Contact, BoxFallingOntoAWallIsNotFlungOff) {
  struct Case {
    double max_correction_speed;
    bool flung;
  };
  for (const Case c : {Case{0.1, false}, Case{0, true}}) {
    ContactWorld w(c.max_correction_speed);
    const Vec3 wall_half(0.015, 0.15, 0.06);
    w.engine.create_box_body(wall_half, 0, Vec3(0, 0, wall_half.z()));
    const Vec3 box_half(0.045, 0.045, 0.025);
    const int box = w.engine.create_box_body(box_half, 0.3, Vec3(0, 0, 2 * wall_half.z() + box_half.z() - 0.0156));
    w.engine.reset_base_velocity(box, Vec3(0, 0, -2), Vec3::Zero());
    double fastest = 0;
    for (int i = 0; i < 36; ++i) {
      w.step();
      fastest = std::max(fastest, w.thrown_speed(box));
    }
    if (c.flung) {
      EXPECT_GT(fastest, 1.0) << "without a bound the overlap should come back as speed";
    } else {
      EXPECT_LT(fastest, 0.11);
    }
  }
}

// A thin box squeezed by two fingers at 20 N each is lifted 10 cm, turned a quarter turn and
// held; it stays between the fingers and turns with them.
TEST(Contact, SqueezedThinBoxFollowsTheHandUpAndRound) {
  ContactWorld w(0.1);
  const Vec3 half(0.012, 0.004, 0.02);
  const int box = w.engine.create_box_body(half, 0.05, Vec3(0, 0, half.z()));
  Hand hand(w.engine, 0.068);  // fingertips 8 mm above the floor
  hand.fingers(0.03);
  hand.lift(0);
  w.step(90);
  hand.fingers(0);
  w.step(180);
  const Vec3 start = w.position(box);
  for (int i = 1; i <= 180; ++i) {  // up 10 cm in one second
    hand.lift(0.1 * i / 180);
    w.step();
  }
  w.step(90);
  EXPECT_NEAR(w.position(box).z() - start.z(), 0.1, 0.003);
  for (int i = 1; i <= 180; ++i) {  // a quarter turn in one second
    hand.turn(M_PI / 2 * i / 180);
    w.step();
  }
  w.step(180);
  const BasePose held = w.engine.get_base_position_and_orientation(box);
  EXPECT_NEAR(held.position.z() - start.z(), 0.1, 0.003);
  EXPECT_LT(held.position.head<2>().norm(), 0.006) << held.position.transpose();
  EXPECT_LT(angle_between(held.orientation, Quat(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()))), 0.05);
  const double gap = w.engine.get_joint_state(hand.id, 2).position + w.engine.get_joint_state(hand.id, 3).position;
  EXPECT_NEAR(gap, 2 * half.y(), 1e-3) << "both fingers on the box";
}

}  // namespace
}  // namespace vantorel::engine

namespace vantorel::engine {
namespace {

using namespace testing;

// A link's collision bounds come in its centre-of-mass frame; a query box reports how deep it
// reaches into each body it overlaps, and nothing it only comes near.
TEST(Room, CollisionBoxesAndBoxOverlaps) {
  ContactWorld w(0.1);
  const Vec3 half(0.02, 0.03, 0.04);
  const int box = w.engine.create_box_body(half, 0, Vec3(0.5, 0, 0.04));
  const std::vector<OrientedBox> bounds = w.engine.get_collision_boxes(box, -1);
  ASSERT_EQ(bounds.size(), 1u);
  expect_near(bounds[0].centre, Vec3::Zero(), 1e-9);
  expect_near(bounds[0].half_extents, half, 2e-3);  // the shape's margin included

  struct Case {
    Vec3 centre;
    double depth;  // into the box; 0: no overlap reported
  };
  const Vec3 probe(0.01, 0.01, 0.01);
  for (const Case& c : {Case{{0.5 - 0.02 - 0.01 + 0.004, 0, 0.04}, 0.004}, Case{{0.5, 0, 0.08 + 0.01 + 0.002}, 0}}) {
    double found = 0;
    for (const BoxOverlap& o : w.engine.box_overlaps({c.centre, Quat::Identity(), probe})) {
      if (o.body_id == box) found = o.depth;
    }
    EXPECT_NEAR(found, c.depth, 5e-4) << c.centre.transpose();
  }
}

}  // namespace
}  // namespace vantorel::engine
