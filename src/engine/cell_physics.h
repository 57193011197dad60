#pragma once
// The physics a cell's world runs with. The scene sets its world up with it, and so do the engine's
// tests and benchmarks, so that what they check and measure is what the server runs.
namespace vantorel::engine {

class Engine;

inline constexpr double cell_timestep = 1.0 / 180;
// How much of a contact overlap the solver removes per step (see set_up_cell_physics).
inline constexpr double cell_contact_erp = 0.8;
// The fastest that contacts push overlapping bodies apart, in m/s (see set_up_cell_physics).
inline constexpr double cell_max_contact_correction_speed = 0.1;

// Error reduction (joints and friction 1, contacts cell_contact_erp at most
// cell_max_contact_correction_speed), the time step and gravity (0, 0, -9.81).
void set_up_cell_physics(Engine& engine, double timestep = cell_timestep);

}  // namespace vantorel::engine
