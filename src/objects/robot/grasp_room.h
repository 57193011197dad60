#pragma once
// The room a tool takes around a grasp: boxes in the tool frame that bound the tool's links, and
// how deep they reach into other bodies when the tool stands at a given pose.
#include <functional>
#include <vector>

#include <Eigen/Geometry>

#include "engine/engine_types.h"

namespace vantorel::engine {
class Engine;
}

namespace vantorel::robot {

// The boxes, in the tool link's frame (its centre of mass, as get_link_state reports it), that
// bound each collision shape of the links first_tool_link..tool_link of `body`, and one more box
// that bounds all links on movable joints together, which for a gripper is both fingers and the
// gap between them. Taken at the present joint state.
std::vector<engine::OrientedBox> tool_volumes(const engine::Engine& engine, int body, int first_tool_link,
                                              int tool_link);

// The sum, over the volumes placed with the tool at X_WT, of their deepest overlap with each link
// of each body that `ignored` does not exclude.
double overlap_depth(const engine::Engine& engine, const std::vector<engine::OrientedBox>& volumes,
                     const Eigen::Isometry3d& X_WT, const std::function<bool(int body)>& ignored);

}  // namespace vantorel::robot
