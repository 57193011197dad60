#pragma once
// An offscreen render target: RGBA8 colour and 32-bit float depth of a fixed size.
#include "engine/render/gl_objects.h"

namespace vantorel::render {

class Framebuffer {
 public:
  // Throws std::runtime_error when the size is not positive or exceeds what GL allows.
  Framebuffer(int width, int height);
  void bind() const;
  GLuint id() const { return fbo_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  GlRenderbuffer colour_, depth_;
  GlFramebuffer fbo_;
};

// Copies colour and depth between framebuffers of the same size and leaves `to` bound.
void copy_framebuffer(const Framebuffer& from, const Framebuffer& to);

}  // namespace vantorel::render
