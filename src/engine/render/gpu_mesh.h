#pragma once
// A mesh uploaded to GL, drawn many times per call with per-instance data from a shared buffer.
#include <cstddef>

#include <Eigen/Geometry>

#include "engine/render/gl_objects.h"
#include "engine/render/mesh_data.h"

namespace vantorel::render {

// Per-instance attributes, as laid out in the instance buffer.
struct InstanceData {
  float model[16];  // world from shape frame, column-major, without scale
  float scale[3];   // applied in the shape frame before the model transform
  float rgba[4];
};

class GpuMesh {
 public:
  // instance_buffer is the buffer that draw() reads InstanceData from.
  GpuMesh(const MeshData& mesh, GLuint instance_buffer);
  // Draws count instances starting at InstanceData index first of the instance buffer.
  void draw(std::size_t first, int count) const;
  // The box about the mesh's vertices, in its own frame before scaling.
  const Eigen::AlignedBox3f& bounds() const { return bounds_; }

 private:
  GlVertexArray vao_;
  GlBuffer vertices_, indices_;
  GLuint instance_buffer_;
  GLsizei index_count_;
  Eigen::AlignedBox3f bounds_;
};

}  // namespace vantorel::render
