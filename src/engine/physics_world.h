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

class PhysicsWorld {
 public:
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  btMultiBodyDynamicsWorld& world() { return *world_; }
  const btMultiBodyDynamicsWorld& world() const { return *world_; }
  PairFilter& filter() { return filter_; }

 private:
  PairFilter filter_;
  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btHashedOverlappingPairCache> pairs_;
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btMultiBodyConstraintSolver> solver_;
  std::unique_ptr<btMultiBodyDynamicsWorld> world_;
};

}  // namespace vantorel::engine
