#include "engine/physics_world.h"

#include <utility>

namespace vantorel::engine {
namespace {

// Body id and link index of a proxy's collider (see body_builder.cpp).
std::pair<int, int> owner(const btBroadphaseProxy* proxy) {
  const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  return {object->getUserIndex(), object->getUserIndex2()};
}

}  // namespace

bool PairFilter::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
  if (!rules_.empty()) {
    auto [body_a, link_a] = owner(a);
    auto [body_b, link_b] = owner(b);
    if (std::tie(body_a, link_a) > std::tie(body_b, link_b)) {
      std::swap(body_a, body_b);
      std::swap(link_a, link_b);
    }
    auto rule = rules_.find({body_a, link_a, body_b, link_b});
    if (rule != rules_.end()) return rule->second;
  }
  return (a->m_collisionFilterGroup & b->m_collisionFilterMask) != 0 ||
         (b->m_collisionFilterGroup & a->m_collisionFilterMask) != 0;
}

void PairFilter::set_rule(int body_a, int link_a, int body_b, int link_b, bool enable) {
  if (std::tie(body_a, link_a) > std::tie(body_b, link_b)) {
    std::swap(body_a, body_b);
    std::swap(link_a, link_b);
  }
  rules_[{body_a, link_a, body_b, link_b}] = enable;
}

PhysicsWorld::PhysicsWorld()
    : config_(std::make_unique<btDefaultCollisionConfiguration>()),
      dispatcher_(std::make_unique<btCollisionDispatcher>(config_.get())),
      pairs_(std::make_unique<btHashedOverlappingPairCache>()),
      broadphase_(std::make_unique<btDbvtBroadphase>(pairs_.get())),
      solver_(std::make_unique<btMultiBodyConstraintSolver>()),
      world_(std::make_unique<BoundedCorrectionWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                        config_.get())) {
  pairs_->setOverlapFilterCallback(&filter_);
  // Convex pairs other than box-box get a full contact manifold in one step. With one point
  // per step, a hull landing flat is pushed out at a single corner (contact erp 1) and spins.
  config_->setConvexConvexMultipointIterations(3, 3);
  world_->setGravity(btVector3(0, 0, 0));
  btContactSolverInfo& info = world_->getSolverInfo();
  info.m_numIterations = 50;
  info.m_erp = 0.2;
  info.m_erp2 = 0.08;
  info.m_frictionERP = 0.2;
  info.m_globalCfm = 0;
  info.m_linearSlop = 1e-5;
  info.m_warmstartingFactor = 0.1;
  info.m_leastSquaresResidualThreshold = 1e-7;
  info.m_minimumSolverBatchSize = 0;
}

void BoundedCorrectionWorld::solveConstraints(btContactSolverInfo& info) {
  if (max_correction_speed_ > 0 && info.m_erp2 > 0) {
    const btScalar deepest = -max_correction_speed_ * info.m_timeStep / info.m_erp2;
    btDispatcher* dispatcher = getDispatcher();
    for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
      btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
      for (int p = 0; p < manifold->getNumContacts(); ++p) {
        btManifoldPoint& point = manifold->getContactPoint(p);
        if (point.m_distance1 < deepest) point.m_distance1 = deepest;
      }
    }
  }
  btMultiBodyDynamicsWorld::solveConstraints(info);
}

// The world goes first: its destructor still reaches the broadphase, the dispatcher and
// the colliders of bodies that the engine has not removed.
PhysicsWorld::~PhysicsWorld() { world_.reset(); }

}  // namespace vantorel::engine
