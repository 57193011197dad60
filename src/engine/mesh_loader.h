#pragma once
// Triangle meshes read from OBJ, STL and DAE files through assimp.
#include <array>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace vantorel::engine {

struct TriangleMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// One part per OBJ object or group (per mesh of the scene for other formats), node
// transforms applied, scaled by `scale`. Throws std::runtime_error naming the file.
std::vector<TriangleMesh> load_mesh_parts(const std::string& path, const Eigen::Vector3d& scale);

}  // namespace vantorel::engine
