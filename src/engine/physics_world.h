#pragma once
// The Bullet multibody world with the solver settings and the broadphase filter of the
// engine: group/mask pairs pass when either side accepts the other, unless a pair rule
// for the exact (body, link, body, link) says otherwise.
#include <map>
#include <memory>
#include <tuple>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <btBulletCollisionCommon.h>

namespace vantorel::engine {

class PairFilter : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;
  void set_rule(int body_a, int link_a, int body_b, int link_b, bool enable);

 private:
  using Key = std::tuple<int, int, int, int>;
  std::map<Key, bool> rules_;
};

// The multibody world, with an optional bound on the speed that contact error reduction adds:
// before each solve, contact overlaps deeper than that speed allows are shown to the solver as
// that deep only. The true overlap is measured again in the next step's collision detection, so
// a deep overlap is taken back over several steps instead of in one push.
class BoundedCorrectionWorld : public btMultiBodyDynamicsWorld {
 public:
  using btMultiBodyDynamicsWorld::btMultiBodyDynamicsWorld;
  void set_max_correction_speed(double speed) { max_correction_speed_ = speed; }
  double max_correction_speed() const { return max_correction_speed_; }
  void solveConstraints(btContactSolverInfo& info) override;

 private:
  double max_correction_speed_ = 0;
};

class PhysicsWorld {
 public:
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  BoundedCorrectionWorld& world() { return *world_; }
  const BoundedCorrectionWorld& world() const { return *world_; }
  PairFilter& filter() { return filter_; }

 private:
  PairFilter filter_;
  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btHashedOverlappingPairCache> pairs_;
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btMultiBodyConstraintSolver> solver_;
  std::unique_ptr<BoundedCorrectionWorld> world_;
};

}  // namespace vantorel::engine
