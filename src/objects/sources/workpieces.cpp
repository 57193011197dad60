/*
 * Reads positions from the engine for a list of body numbers.
 */
#include "objects/sources/workpieces.h"

#include "engine/engine.h"

namespace vantorel::sources {

Value workpiece_positions(const engine::Engine& engine, const std::vector<int>& bodies) {
  std::vector<Value> out;
  for (int body : bodies) {
    // Skipped bodies leave no gap, so entry k need not belong to bodies[k].
    if (!engine.has_body(body)) continue;
    const Eigen::Vector3d p = engine.get_base_position_and_orientation(body).position;
    out.push_back(Value::list({p.x(), p.y(), p.z()}));
  }
  return Value::list(std::move(out));
}

}  // namespace vantorel::sources
