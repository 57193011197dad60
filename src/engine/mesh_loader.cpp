/*
 * Flattens an assimp scene into separate triangle meshes in one common frame. load_mesh_parts
 * checks the file and lets assimp parse it, then collect walks the node tree depth first and
 * copies the meshes each node refers to. A mesh used by two nodes gives two parts, each with its
 * own placement. The scene belongs to the local importer, so the data has to be copied out before
 * returning.
 */
#include "engine/mesh_loader.h"

#include <stdexcept>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/model_file_read.h"

namespace vantorel::engine {
namespace {

Eigen::Matrix4d to_eigen(const aiMatrix4x4& m) {
  Eigen::Matrix4d out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m[r][c];
  return out;
}

void collect(const aiScene* scene, const aiNode* node, const Eigen::Matrix4d& parent,
             const Eigen::Vector3d& scale, std::vector<TriangleMesh>& parts) {
  const Eigen::Matrix4d world = parent * to_eigen(node->mTransformation);
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
    TriangleMesh part;
    part.vertices.reserve(mesh->mNumVertices);
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      Eigen::Vector4d w = world * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
      // Scale acts after the node transforms, along the root's axes, so node translations are
      // scaled too: a point at x = 1 moved by 2 under scale 3 lands at 9.
      part.vertices.push_back(w.head<3>().cwiseProduct(scale));
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;  // points and lines left by triangulation
      part.triangles.push_back({int(face.mIndices[0]), int(face.mIndices[1]), int(face.mIndices[2])});
    }
    // A mesh with vertices but no triangles still counts as a part. Triangle indices refer to this
    // part's own vertices.
    if (!part.vertices.empty()) parts.push_back(std::move(part));
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) collect(scene, node->mChildren[c], world, scale, parts);
}

}  // namespace

std::vector<TriangleMesh> load_mesh_parts(const std::string& path, const Eigen::Vector3d& scale) {
  check_model_file(path);
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  if (!scene || !scene->mRootNode) {
    throw std::runtime_error("mesh '" + path + "': " + importer.GetErrorString());
  }
  std::vector<TriangleMesh> parts;
  collect(scene, scene->mRootNode, Eigen::Matrix4d::Identity(), scale, parts);
  if (parts.empty()) throw std::runtime_error("mesh '" + path + "': no vertices");
  return parts;
}

}  // namespace vantorel::engine
