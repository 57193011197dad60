// JPEG encoding of one viewport frame, the bridge's share of the way from the server's frame to
// the browser's screen.
#include <benchmark/benchmark.h>

#include <string>

#include "web/jpeg_encoder.h"

namespace {

void BM_EncodeFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::string rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, '\0');
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<char>((i / 4 % w) ^ (i / 4 / w) ^ (i % 4 * 64));
  vantorel::web::JpegEncoder jpeg(85);
  std::string out;
  for (auto _ : state) {
    out.clear();
    jpeg.encode(rgba, w, h, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeFrame)->Args({1024, 768})->Args({640, 480})->Unit(benchmark::kMillisecond);

}  // namespace
