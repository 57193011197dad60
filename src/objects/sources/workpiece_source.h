#pragma once
// The base of the placer and the stacker: a source of workpieces, bodies spawned besides its own
// model that it owns until its restore(). Both make them at once with generate() or, as a workflow
// node, step by step with signal_generate().
#include <vector>

#include "objects/active_obj.h"

namespace vantorel {

class WorkpieceSource : public ActiveObject {
 public:
  using ActiveObject::ActiveObject;

  // Empties the queue and removes every workpiece spawned.
  void restore() override;

  // Makes the workpieces; the placer queues them, the stacker builds them at once.
  virtual void generate() = 0;
  // Queues the steps that make the workpieces, then the one that sets `result`.
  virtual void signal_generate() = 0;

  // The workpieces spawned and not yet removed, in spawn order.
  const std::vector<int>& objs() const { return objs_; }

 protected:
  void add_spawned(int body) { objs_.push_back(body); }
  // The base operations, with generate, get_workpiece_poses and signal_generate.
  static const ops::OperationTable& source_operations();

 private:
  std::vector<int> objs_;
};

}  // namespace vantorel
