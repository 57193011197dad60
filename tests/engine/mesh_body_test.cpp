// Mesh collision shapes: exact triangles on fixed bodies, convex hulls on moving ones.
#include "engine_test_support.h"

namespace vantorel::engine {
namespace {

using namespace testing;

void step(Engine& engine, int n) {
  for (int i = 0; i < n; ++i) engine.step_simulation();
}

TEST(MeshBody, PartDroppedIntoTheTrayRestsInside) {
  Engine engine;
  add_ground(engine);
  const Vec3 tray_at(0.5, 0.2, 0.1);  // raised, so resting on the ground would be far below the floor
  int tray = engine.load_urdf(fixture("tray.urdf"), tray_at, Quat::Identity(), true);
  int part = engine.create_box_body(Vec3(0.02, 0.02, 0.02), 0.1, tray_at + Vec3(0.05, 0.03, 0.07));
  step(engine, 360);
  BasePose p = engine.get_base_position_and_orientation(part);
  // On the tray's floor, inside its walls, not on its rim and not below it.
  EXPECT_NEAR(p.position.z(), tray_at.z() + 0.02, 3e-3);
  EXPECT_LT(std::abs(p.position.x() - tray_at.x()), 0.15);
  EXPECT_LT(std::abs(p.position.y() - tray_at.y()), 0.1);

  // A ray into the tray's middle meets the floor, not a hull over the open top.
  RayHit hit = engine.ray_test(tray_at + Vec3(-0.1, -0.05, 0.3), tray_at + Vec3(-0.1, -0.05, -0.05));
  EXPECT_EQ(hit.body_id, tray);
  EXPECT_NEAR(hit.hit_position.z(), tray_at.z(), 1e-6);
}

TEST(MeshBody, MovingMeshBodyCollidesAsItsConvexHull) {
  Engine engine;
  add_ground(engine);
  int part = engine.load_urdf(fixture("part.urdf"), Vec3(0, 0, 0.05));
  Aabb a = engine.get_aabb(part);
  EXPECT_NEAR(a.max.z() - a.min.z(), 0.03 + 4 * 0.001, 1e-6);  // a hull's box counts its margin twice
  step(engine, 360);
  BasePose p = engine.get_base_position_and_orientation(part);
  EXPECT_NEAR(p.position.z(), 0.015, 3e-3);  // landed flat
  EXPECT_LT(angle_between(p.orientation, Quat::Identity()), 0.05);
  EXPECT_LT(engine.get_base_velocity(part).linear.norm(), 1e-2);
}

TEST(MeshBody, StlMeshIsScaledAndFoundBesideTheUrdf) {
  Engine engine;
  int cube = engine.load_urdf(fixture("stl_cube.urdf"), Vec3(1, 2, 3));
  Aabb a = engine.get_aabb(cube);
  const double pad = 2 * 0.001;  // a hull's box counts its margin twice
  expect_near(a.min, Vec3(1 - 0.02 - pad, 2 - 0.01 - pad, 3 - 0.01 - pad), 1e-6);
  expect_near(a.max, Vec3(1 + 0.02 + pad, 2 + 0.01 + pad, 3 + 0.01 + pad), 1e-6);
}

}  // namespace
}  // namespace vantorel::engine
