/*
 * Wraps one TurboJPEG compressor, created with the object, reused by each encode() and destroyed
 * at the end; calls on one encoder must not overlap, as they share that handle.
 */
#include "web/jpeg_encoder.h"

#include <turbojpeg.h>

#include <stdexcept>

namespace vantorel::web {

JpegEncoder::JpegEncoder(int quality) : handle_(tjInitCompress()), quality_(quality) {
  if (!handle_) throw std::runtime_error(std::string("cannot start the JPEG encoder: ") + tjGetErrorStr());
}

JpegEncoder::~JpegEncoder() { tjDestroy(handle_); }

void JpegEncoder::encode(std::string_view rgba, int width, int height, std::string& out) {
  // Widened before multiplying so that large sizes do not overflow int; 640x480 needs 1228800
  // bytes.
  const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (width <= 0 || height <= 0 || rgba.size() != expected) {
    throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " RGBA frame needs " +
                                std::to_string(expected) + " bytes, got " + std::to_string(rgba.size()));
  }
  // A null buffer makes the library allocate the output, which tjFree() must release on success
  // and failure alike.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The 0 after the width is the pitch and means rows without padding.
  const int status = tjCompress2(handle_, reinterpret_cast<const unsigned char*>(rgba.data()), width, 0, height,
                                 TJPF_RGBA, &jpeg, &size, TJSAMP_420, quality_, TJFLAG_FASTDCT);
  if (status != 0) {
    tjFree(jpeg);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle_));
  }
  out.append(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
}

}  // namespace vantorel::web
