#pragma once
// An OpenGL 3.3 core context without any window: EGL on a device (a GPU when there is one)
// or on Mesa's surfaceless platform. Drawing goes to framebuffer objects.
#include <string>

#include <EGL/egl.h>

namespace vantorel::render {

class EglContext {
 public:
  // Throws std::runtime_error listing every platform tried and why it failed.
  EglContext();
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Makes this context current on the calling thread (cheap when it already is).
  void make_current();
  // Where the context lives, e.g. "EGL device (hardware)" and the GL renderer string.
  const std::string& description() const { return description_; }

 private:
  bool try_display(EGLDisplay display, const std::string& name, std::string& failures);

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string description_;
};

}  // namespace vantorel::render
