/*
 * Turns a model file into parts, each a mesh with the colour and texture path of its material.
 * load_model has assimp triangulate the scene and bake in the node transforms, then convert copies
 * vertices, indices and material out of each mesh that has triangles. Nothing returned points into
 * assimp's memory.
 */
#include "engine/render/model_file.h"

#include <filesystem>
#include <stdexcept>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/model_file_read.h"

namespace vantorel::render {
namespace {

ModelPart convert(const aiMesh& mesh, const aiMaterial& material, const std::filesystem::path& dir) {
  ModelPart part;
  for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
    const aiVector3D& p = mesh.mVertices[i];
    // Missing normals become +z and missing texture coordinates 0, so the vertex layout stays the
    // same.
    const aiVector3D n = mesh.HasNormals() ? mesh.mNormals[i] : aiVector3D(0, 0, 1);
    const aiVector3D uv = mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0][i] : aiVector3D(0, 0, 0);
    part.mesh.add_vertex(p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y);
  }
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    // Indices count from 0 within this mesh, as part.mesh starts empty.
    if (face.mNumIndices == 3) part.mesh.indices.insert(part.mesh.indices.end(), face.mIndices, face.mIndices + 3);
  }
  aiColor4D diffuse;
  if (material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS) {
    part.rgba = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
    part.has_colour = true;
  }
  aiString texture;
  // Relative texture paths are resolved against the model's folder; an absolute one replaces dir.
  if (material.GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS && texture.length > 0)
    part.texture_path = (dir / texture.C_Str()).lexically_normal().string();
  return part;
}

}  // namespace

std::vector<ModelPart> load_model(const std::string& path) {
  engine::check_model_file(path);
  // The importer owns the scene, so it must live until the last convert call is done.
  Assimp::Importer importer;
  // Flat normals where the file has none: low-poly parts read better with hard edges.
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals |
                aiProcess_PreTransformVertices | aiProcess_SortByPType);
  if (scene == nullptr) throw std::runtime_error("cannot load mesh '" + path + "': " + importer.GetErrorString());
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::vector<ModelPart> parts;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh& mesh = *scene->mMeshes[i];
    // SortByPType has split mixed meshes by primitive type, so this drops those made of points or
    // lines.
    if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
    parts.push_back(convert(mesh, *scene->mMaterials[mesh.mMaterialIndex], dir));
    // An empty part would draw nothing, and dropping it lets the check below catch a file without
    // usable triangles.
    if (parts.back().mesh.indices.empty()) parts.pop_back();
  }
  if (parts.empty()) throw std::runtime_error("mesh '" + path + "' has no triangles");
  return parts;
}

}  // namespace vantorel::render
