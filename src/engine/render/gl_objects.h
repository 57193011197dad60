/*
 * Ties the life of a GL object to a C++ object. A gen_ function returns a bare id, a handle takes
 * it over, and the handle's destructor passes it to the matching gl_delete function. Handles move
 * but do not copy, so an id keeps a single owner.
 */
#pragma once
// Owning handles for OpenGL objects. Each deletes its object when it goes; all need a current context.
#include <utility>

#include <GL/glcorearb.h>

namespace vantorel::render {

// The deleter is part of the type, so a handle stores just the id and a texture handle cannot be
// assigned to a buffer handle.
template <void (*Delete)(GLuint)>
class GlHandle {
 public:
  GlHandle() = default;
  explicit GlHandle(GLuint id) : id_(id) {}
  ~GlHandle() {
    if (id_ != 0) Delete(id_);
  }
  // Leaves 0 behind, which the destructor skips.
  GlHandle(GlHandle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  // The old object passes to other and is deleted when other goes, at once for a temporary.
  GlHandle& operator=(GlHandle&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  GlHandle(const GlHandle&) = delete;
  GlHandle& operator=(const GlHandle&) = delete;
  GLuint get() const { return id_; }

 private:
  GLuint id_ = 0;
};

namespace gl_delete {
// These wrappers give every delete call the one signature that the template parameter accepts.
inline void buffer(GLuint id) { glDeleteBuffers(1, &id); }
inline void vertex_array(GLuint id) { glDeleteVertexArrays(1, &id); }
inline void texture(GLuint id) { glDeleteTextures(1, &id); }
inline void renderbuffer(GLuint id) { glDeleteRenderbuffers(1, &id); }
inline void framebuffer(GLuint id) { glDeleteFramebuffers(1, &id); }
inline void program(GLuint id) { glDeleteProgram(id); }
inline void shader(GLuint id) { glDeleteShader(id); }
}  // namespace gl_delete

using GlBuffer = GlHandle<gl_delete::buffer>;
using GlVertexArray = GlHandle<gl_delete::vertex_array>;
using GlTexture = GlHandle<gl_delete::texture>;
using GlRenderbuffer = GlHandle<gl_delete::renderbuffer>;
using GlFramebuffer = GlHandle<gl_delete::framebuffer>;
using GlProgram = GlHandle<gl_delete::program>;
using GlShader = GlHandle<gl_delete::shader>;

inline GLuint gen_buffer() { GLuint id = 0; glGenBuffers(1, &id); return id; }
inline GLuint gen_vertex_array() { GLuint id = 0; glGenVertexArrays(1, &id); return id; }
inline GLuint gen_texture() { GLuint id = 0; glGenTextures(1, &id); return id; }
inline GLuint gen_renderbuffer() { GLuint id = 0; glGenRenderbuffers(1, &id); return id; }
inline GLuint gen_framebuffer() { GLuint id = 0; glGenFramebuffers(1, &id); return id; }

}  // namespace vantorel::render
