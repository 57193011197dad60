#pragma once
// A linked GLSL program from vertex and fragment source.
#include <string>

#include "engine/render/gl_objects.h"

namespace vantorel::render {

class ShaderProgram {
 public:
  // Throws std::runtime_error with the compiler's or linker's log, naming the program.
  ShaderProgram(const std::string& name, const char* vertex_source, const char* fragment_source);
  void use() const { glUseProgram(program_.get()); }
  // -1 when the program has no such active uniform.
  GLint uniform(const char* name) const { return glGetUniformLocation(program_.get(), name); }

 private:
  GlProgram program_;
};

}  // namespace vantorel::render
