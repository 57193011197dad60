#include "engine/cell_physics.h"

#include "engine/engine.h"

namespace vantorel::engine {

void set_up_cell_physics(Engine& engine, double timestep) {
  PhysicsParameters parameters;
  parameters.erp = 1;
  // Contacts take back 80% of an overlap per step, not all of it, and never faster than 0.1 m/s:
  // the multibody solver has no split impulse, so whatever it pushes out leaves as speed. At 1 and
  // unbounded, a brick pressed 6 mm into the floor by a finger jumped out of the tray and a box
  // that fell 15 mm into a wall's top flew off at nearly its impact speed.
  parameters.contact_erp = cell_contact_erp;
  parameters.max_contact_correction_speed = cell_max_contact_correction_speed;
  parameters.friction_erp = 1;
  engine.set_physics_engine_parameter(parameters);
  engine.set_time_step(timestep);
  engine.set_gravity({0, 0, -9.81});
}

}  // namespace vantorel::engine
