#pragma once
// Triangle meshes on the CPU side, ready for upload, and the primitive shapes the renderer draws.
#include <cstdint>
#include <vector>

namespace vantorel::render {

struct MeshData {
  static constexpr int kFloatsPerVertex = 8;  // position xyz, normal xyz, texture uv
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;  // triangles

  void add_vertex(float x, float y, float z, float nx, float ny, float nz, float u, float v);
  std::uint32_t vertex_count() const { return std::uint32_t(vertices.size() / kFloatsPerVertex); }
};

// Cube from -0.5 to 0.5 on each axis; every face has texture coordinates 0..1.
MeshData make_box();
// Sphere of radius 1 about the origin.
MeshData make_sphere(int slices, int stacks);
// Closed cylinder of radius 1 along z from -0.5 to 0.5.
MeshData make_cylinder(int slices);
// Cylinder of the given radius and length along z with hemispherical ends (not scalable).
MeshData make_capsule(float radius, float length, int slices, int stacks);
// Square in the z = 0 plane facing +z, 2*half_size wide; texture coordinates repeat every
// metres_per_repeat metres.
MeshData make_plane(float half_size, float metres_per_repeat);

}  // namespace vantorel::render
