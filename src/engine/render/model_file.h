#pragma once
// Visual meshes read from OBJ, STL, DAE and other files through assimp.
#include <array>
#include <string>
#include <vector>

#include "engine/render/mesh_data.h"

namespace vantorel::render {

struct ModelPart {
  MeshData mesh;                       // node transforms applied; unscaled
  std::array<float, 4> rgba{1, 1, 1, 1};
  bool has_colour = false;             // the file's material gave a diffuse colour
  std::string texture_path;            // absolute path of the material's diffuse map, or empty
};

// Throws std::runtime_error naming the file when assimp cannot read it or it has no triangles.
std::vector<ModelPart> load_model(const std::string& path);

}  // namespace vantorel::render
