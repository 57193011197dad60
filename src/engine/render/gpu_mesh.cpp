/*
 * Uploads a mesh once and draws runs of instances of it. The constructor records the per-vertex
 * layout and the index buffer in a vertex array; draw() then points the per-instance attributes at
 * the wanted part of the shared instance buffer. That buffer is not owned here, so it must outlive
 * the mesh and be filled before draw().
 */
#include "engine/render/gpu_mesh.h"

namespace vantorel::render {
namespace {

// Attribute locations shared with the scene shader.
constexpr GLuint kPosition = 0, kNormal = 1, kUv = 2, kModel = 3 /* 3..6 */, kScale = 7, kColour = 8;

void* offset(std::size_t bytes) { return reinterpret_cast<void*>(bytes); }

}  // namespace

GpuMesh::GpuMesh(const MeshData& mesh, GLuint instance_buffer)
    : vao_(gen_vertex_array()),
      vertices_(gen_buffer()),
      indices_(gen_buffer()),
      instance_buffer_(instance_buffer),
      index_count_(GLsizei(mesh.indices.size())) {
  // Steps a whole vertex at a time and reads its first three floats, the position.
  for (std::size_t i = 0; i + 2 < mesh.vertices.size(); i += MeshData::kFloatsPerVertex)
    bounds_.extend(Eigen::Vector3f(mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]));
  glBindVertexArray(vao_.get());
  glBindBuffer(GL_ARRAY_BUFFER, vertices_.get());
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(float)), mesh.vertices.data(),
               GL_STATIC_DRAW);
  // 8 floats make 32 bytes, with the normal at byte 12 and the texture coordinates at byte 24.
  const GLsizei stride = MeshData::kFloatsPerVertex * sizeof(float);
  glEnableVertexAttribArray(kPosition);
  glVertexAttribPointer(kPosition, 3, GL_FLOAT, GL_FALSE, stride, offset(0));
  glEnableVertexAttribArray(kNormal);
  glVertexAttribPointer(kNormal, 3, GL_FLOAT, GL_FALSE, stride, offset(3 * sizeof(float)));
  glEnableVertexAttribArray(kUv);
  glVertexAttribPointer(kUv, 2, GL_FLOAT, GL_FALSE, stride, offset(6 * sizeof(float)));
  // The vertex array remembers this binding, so it must be made while the array is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_.get());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(std::uint32_t)), mesh.indices.data(),
               GL_STATIC_DRAW);
  // A divisor of 1 advances these attributes once per instance instead of once per vertex. Their
  // pointers are left to draw().
  for (GLuint a = kModel; a <= kColour; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribDivisor(a, 1);
  }
  glBindVertexArray(0);
}

void GpuMesh::draw(std::size_t first, int count) const {
  glBindVertexArray(vao_.get());
  glBindBuffer(GL_ARRAY_BUFFER, instance_buffer_);
  // GL 3.3 has no base-instance draw call, so the start is moved through the attribute pointers.
  // InstanceData is 23 floats or 92 bytes: first = 2 gives base 184, with scale at byte 248.
  const std::size_t base = first * sizeof(InstanceData);
  const GLsizei stride = sizeof(InstanceData);
  // A mat4 attribute takes four locations, one for each column of 16 bytes.
  for (GLuint column = 0; column < 4; ++column)
    glVertexAttribPointer(kModel + column, 4, GL_FLOAT, GL_FALSE, stride,
                          offset(base + offsetof(InstanceData, model) + column * 4 * sizeof(float)));
  glVertexAttribPointer(kScale, 3, GL_FLOAT, GL_FALSE, stride, offset(base + offsetof(InstanceData, scale)));
  glVertexAttribPointer(kColour, 4, GL_FLOAT, GL_FALSE, stride, offset(base + offsetof(InstanceData, rgba)));
  glDrawElementsInstanced(GL_TRIANGLES, index_count_, GL_UNSIGNED_INT, nullptr, count);
}

}  // namespace vantorel::render
