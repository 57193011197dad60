#pragma once
// Large byte buffers that are handed out shared and used again once nobody holds them any more,
// so that steady frames and captures cost neither an allocation nor a zero-fill of megabytes.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::engine {

class ReusedBuffers {
 public:
  // A buffer of `size` bytes that nobody else holds, with whatever bytes it last held (zeros when
  // new). The caller may fill it, then hand it on as immutable bytes.
  std::shared_ptr<std::string> take(std::size_t size);

 private:
  static constexpr std::size_t kKept = 4;
  std::vector<std::shared_ptr<std::string>> buffers_;  // most recently taken first
};

}  // namespace vantorel::engine
