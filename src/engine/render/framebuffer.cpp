/*
 * Builds fixed-size offscreen targets and moves pixels between them. The constructor allocates
 * colour and depth storage, attaches both to a framebuffer object and refuses an incomplete
 * result. The copy functions blit one target to another through separate read and draw bindings,
 * then bind the destination for both again.
 */
#include "engine/render/framebuffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantorel::render {
namespace {

GLuint make_renderbuffer(GLenum format, int width, int height) {
  const GLuint id = gen_renderbuffer();
  glBindRenderbuffer(GL_RENDERBUFFER, id);
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  return id;
}

}  // namespace

Framebuffer::Framebuffer(int width, int height) : width_(width), height_(height) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_size);
  // Checked before any storage is allocated, so a bad size leaves no GL objects behind.
  if (width <= 0 || height <= 0 || width > max_size || height > max_size)
    throw std::runtime_error("image size " + std::to_string(width) + "x" + std::to_string(height) +
                             " is outside 1.." + std::to_string(max_size));
  colour_ = GlRenderbuffer(make_renderbuffer(GL_RGBA8, width, height));
  depth_ = GlRenderbuffer(make_renderbuffer(GL_DEPTH_COMPONENT32F, width, height));
  fbo_ = GlFramebuffer(gen_framebuffer());
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_.get());
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_.get());
  // If this check throws, the handles already filled still release their objects, because members
  // are destroyed even when the constructor fails.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("framebuffer " + std::to_string(width) + "x" + std::to_string(height) +
                             " is incomplete (status " + std::to_string(status) + ")");
}

void Framebuffer::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
  glViewport(0, 0, width_, height_);
}

// An empty rectangle is not ignored here: its corners still stretch the result.
void PixelRect::extend(const PixelRect& o) {
  x0 = std::min(x0, o.x0);
  y0 = std::min(y0, o.y0);
  x1 = std::max(x1, o.x1);
  y1 = std::max(y1, o.y1);
}

// Four strips tile everything outside the hole without overlap. In a 100x80 image with hole {10,
// 20, 30, 40} they are rows 0 to 20 and 40 to 80 at full width, then columns 0 to 10 and 30 to 100
// of rows 20 to 40.
void copy_framebuffer_around(const Framebuffer& from, const Framebuffer& to, const PixelRect& hole) {
  const int w = from.width(), h = from.height();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.id());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.id());
  // Below, above, left and right of the hole.
  for (const PixelRect& r : {PixelRect{0, 0, w, hole.y0}, PixelRect{0, hole.y1, w, h},
                             PixelRect{0, hole.y0, hole.x0, hole.y1}, PixelRect{hole.x1, hole.y0, w, hole.y1}})
    if (!r.empty())
      glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, r.y0, r.x1, r.y1, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                        GL_NEAREST);
  to.bind();
}

void copy_framebuffer(const Framebuffer& from, const Framebuffer& to) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.id());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.id());
  // GL requires GL_NEAREST when depth is copied. A blit also obeys the scissor test, so that must
  // be off for a full copy.
  glBlitFramebuffer(0, 0, from.width(), from.height(), 0, 0, to.width(), to.height(),
                    GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  to.bind();
}

}  // namespace vantorel::render
