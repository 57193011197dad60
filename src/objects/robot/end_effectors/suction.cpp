/*
 * Finds a body by casting a short ray from the arm's last link, then draws it towards that link. A
 * hit stores a pull on that body as action_, which the inherited update repeats until a release
 * swaps in an empty action.
 */
#include "objects/robot/end_effectors/suction.h"

#include "engine/engine.h"

namespace vantorel::robot {

using engine::Vec3;

Suction::Suction(engine::Engine& engine, int id) : ActingTool(engine, id, 0.5) {}

void Suction::do_(bool pickup) {
  if (pickup) {
    const engine::LinkState s = engine_.get_link_state(robot_id_, engine_.get_num_joints(robot_id_) - 1);
    const Vec3 p = s.link_world_position;
    const Vec3 e = p + s.link_world_orientation * Vec3(0, 0, -reach);
    const engine::RayHit hit = engine_.ray_test(p, e);
    engine_.add_debug_line(p, e, {0, 1, 0}, 4, 1);
    if (hit.body_id != -1) {
      const int body = hit.body_id;
      action_ = [this, body] { pull(body); };
      idle_ = false;
    }
  } else {
    action_ = [] {};
  }
  picking_ = pickup;
}

// Towards the tool; where the tool and the body's base coincide there is no direction, and
// no force in that step.
void Suction::pull(int body_id) {
  // The action holds just an id, and the body may have been removed since the pick.
  if (!engine_.has_body(body_id)) return;
  const Vec3 o = engine_.get_base_position_and_orientation(body_id).position;
  const Vec3 t = engine_.get_link_state(robot_id_, engine_.get_num_joints(robot_id_) - 1).link_world_position;
  const Vec3 d = t - o;
  const double length = d.norm();
  if (length == 0) return;
  // Dividing by the length leaves a pure direction, so the force is equally strong at any
  // distance: an offset of (0, 0, 2) gives (0, 0, 9.81).
  engine_.apply_external_force(body_id, -1, pull_force * d / length, o, engine::ForceFrame::World);
}

}  // namespace vantorel::robot
