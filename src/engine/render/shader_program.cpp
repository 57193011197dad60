/*
 * Compiles a vertex and a fragment shader, links them into one GL program, and turns a failure of
 * either step into an exception carrying GL's own log. The constructor does all the work, so a GL
 * context must be current when it runs.
 */
#include "engine/render/shader_program.h"

#include <stdexcept>
#include <vector>

namespace vantorel::render {
namespace {

GlShader compile(const std::string& name, GLenum type, const char* source) {
  GlShader shader(glCreateShader(type));
  glShaderSource(shader.get(), 1, &source, nullptr);
  glCompileShader(shader.get());
  GLint ok = 0;
  glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader.get(), GL_INFO_LOG_LENGTH, &length);
    // The extra byte stays zero, so the text is terminated and log.data() is valid even when GL
    // reports a length of 0.
    std::vector<char> log(std::size_t(length) + 1);
    glGetShaderInfoLog(shader.get(), length, nullptr, log.data());
    throw std::runtime_error("shader program '" + name + "': " +
                             (type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log.data());
  }
  return shader;
}

}  // namespace

ShaderProgram::ShaderProgram(const std::string& name, const char* vertex_source, const char* fragment_source)
    : program_(glCreateProgram()) {
  // program_ is already constructed here, so a throw from either compile or from the link check
  // still runs its destructor.
  const GlShader vs = compile(name, GL_VERTEX_SHADER, vertex_source);
  const GlShader fs = compile(name, GL_FRAGMENT_SHADER, fragment_source);
  glAttachShader(program_.get(), vs.get());
  glAttachShader(program_.get(), fs.get());
  glLinkProgram(program_.get());
  GLint ok = 0;
  glGetProgramiv(program_.get(), GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(program_.get(), GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(std::size_t(length) + 1);
    glGetProgramInfoLog(program_.get(), length, nullptr, log.data());
    throw std::runtime_error("shader program '" + name + "': link: " + log.data());
  }
}

}  // namespace vantorel::render
