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

// Pixels [x0, x1) x [y0, y1) of a framebuffer, row 0 at the bottom as GL counts them.
struct PixelRect {
  int x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  void extend(const PixelRect& o);
};

// Copies colour and depth between framebuffers of the same size and leaves `to` bound.
void copy_framebuffer(const Framebuffer& from, const Framebuffer& to);
// The same for every pixel outside `hole`.
void copy_framebuffer_around(const Framebuffer& from, const Framebuffer& to, const PixelRect& hole);

}  // namespace vantorel::render
