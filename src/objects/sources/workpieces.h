#pragma once
// What a source reports about the bodies it has spawned.
#include <vector>

#include "value/value.h"

namespace vantorel::engine {
class Engine;
}

namespace vantorel::sources {

// The world position [x, y, z] of each body still in the world, in the order given.
Value workpiece_positions(const engine::Engine& engine, const std::vector<int>& bodies);

}  // namespace vantorel::sources
