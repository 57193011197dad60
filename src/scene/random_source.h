#pragma once
// The scene's one source of random draws: seeded from the system unless a test seeds it.
#include <cstdint>
#include <random>

namespace vantorel {

class RandomSource {
 public:
  RandomSource();
  explicit RandomSource(std::uint64_t seed) : engine_(seed) {}

  void seed(std::uint64_t value) { engine_.seed(value); }
  // A whole number drawn uniformly from [low, high]; throws when low > high.
  long long uniform(long long low, long long high);

 private:
  std::mt19937_64 engine_;
};

}  // namespace vantorel
