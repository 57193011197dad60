/*
 * Creates an OpenGL 3.3 core context without a window and makes it current. The constructor hands
 * displays to try_display, EGL devices first and then Mesa's surfaceless platform, and stops at
 * the first that works; failed attempts add their reasons to one string, which goes into the
 * exception when none does. The members are set only once the context is current, so a failed
 * attempt leaves them alone. With several contexts in use, make_current has to run before GL calls
 * meant for this one.
 */
#include "engine/render/egl_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <EGL/eglext.h>
#include <GL/glcorearb.h>

namespace vantorel::render {
namespace {

// Matches whole names in a space-separated list. A plain substring search would find
// EGL_EXT_platform_device inside a longer name such as EGL_EXT_platform_device_x; there the
// character after the match is '_', so the search moves on. A null list, which eglQueryString
// gives on failure, counts as empty.
bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// Reading the error also resets it, so a second call in a row would report 0x3000, EGL_SUCCESS.
std::string egl_error_text() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "EGL error 0x%04x", eglGetError());
  return buf;
}

template <typename Fn>
Fn egl_function(const char* name) {
  // The result can be null, so callers test it before use.
  return reinterpret_cast<Fn>(eglGetProcAddress(name));
}

// EGL devices, hardware ones first (a software device carries EGL_MESA_device_software).
std::vector<std::pair<EGLDeviceEXT, bool>> devices_hardware_first() {
  auto query_devices = egl_function<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto query_string = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  std::vector<std::pair<EGLDeviceEXT, bool>> result;
  if (query_devices == nullptr || query_string == nullptr) return result;
  EGLint count = 0;
  // This call asks only for the count; the next one fills the array and rewrites count with the
  // number stored.
  if (!query_devices(0, nullptr, &count) || count <= 0) return result;
  std::vector<EGLDeviceEXT> devices(count);
  query_devices(count, devices.data(), &count);
  for (EGLint i = 0; i < count; ++i) {
    const bool software = has_extension(query_string(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software");
    result.emplace_back(devices[i], software);
  }
  // Stable, so devices of one kind keep the order EGL gave them: software, A, B becomes A, B,
  // software.
  std::stable_partition(result.begin(), result.end(), [](const auto& d) { return !d.second; });
  return result;
}

}  // namespace

EglContext::EglContext() {
  // Asking without a display gives the client extensions, which tell whether a platform can be
  // requested before any display exists.
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_display = egl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  std::string failures;
  if (get_display != nullptr && has_extension(client_ext, "EGL_EXT_platform_device")) {
    for (const auto& [device, software] : devices_hardware_first()) {
      const std::string name = software ? "EGL device (software)" : "EGL device (hardware)";
      if (try_display(get_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr), name, failures)) return;
    }
  } else {
    failures += " EGL device platform: not offered;";
  }
  if (get_display != nullptr && has_extension(client_ext, "EGL_MESA_platform_surfaceless")) {
    if (try_display(get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), "Mesa surfaceless",
                    failures))
      return;
  } else {
    failures += " Mesa surfaceless platform: not offered;";
  }
  throw std::runtime_error("cannot create an OpenGL 3.3 core context:" + failures);
}

bool EglContext::try_display(EGLDisplay display, const std::string& name, std::string& failures) {
  auto fail = [&](const std::string& what) {
    failures += " " + name + ": " + what + " (" + egl_error_text() + ");";
    return false;
  };
  if (display == EGL_NO_DISPLAY) return fail("no display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return fail("eglInitialize failed");
  // Needed because the context is made current with no surface at all.
  if (!has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    return fail("no EGL_KHR_surfaceless_context");
  // No window: any surface type will do, the context draws into framebuffer objects only.
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint num_configs = 0;
  if (!eglChooseConfig(display, config_attribs, &config, 1, &num_configs) || num_configs < 1)
    return fail("no OpenGL config");
  // The bound API decides which kind of context eglCreateContext makes, and EGL's default is
  // OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("cannot bind the OpenGL API");
  const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return fail("no OpenGL 3.3 core context");
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    eglDestroyContext(display, context);
    return fail("cannot make the context current");
  }
  display_ = display;
  context_ = context;
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  description_ = name + ", " + (renderer ? renderer : "unknown renderer");
  return true;
}

EglContext::~EglContext() {
  // The display stays initialised: EGL shares it process-wide with any other context on it.
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  // EGL puts off the destruction while the context is current on some thread, which is why it is
  // released first here.
  eglDestroyContext(display_, context_);
}

void EglContext::make_current() {
  // The current context is kept per thread, so both this check and the switch below concern the
  // calling thread only.
  if (eglGetCurrentContext() == context_) return;
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
    throw std::runtime_error("cannot make the OpenGL context current (" + egl_error_text() + ")");
}

}  // namespace vantorel::render
