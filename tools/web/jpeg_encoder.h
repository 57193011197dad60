#pragma once
// RGBA frames to JPEG through libjpeg-turbo; one compressor kept for every frame.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::web {

class JpegEncoder {
 public:
  explicit JpegEncoder(int quality);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // `rgba` holds width x height x 4 bytes, top row first. The JPEG is appended to `out`.
  void encode(std::string_view rgba, int width, int height, std::string& out);

 private:
  void* handle_;
  int quality_;
};

}  // namespace vantorel::web
