/*
 * Draws whole numbers from one engine, whose state advances with the draws.
 */
#include "scene/random_source.h"

#include <stdexcept>
#include <string>

namespace vantorel {

RandomSource::RandomSource() {
  std::random_device device;
  std::seed_seq seeds{device(), device(), device(), device()};
  engine_.seed(seeds);
}

long long RandomSource::uniform(long long low, long long high) {
  if (low > high) {
    throw std::invalid_argument("cannot draw from the empty range [" + std::to_string(low) + ", " +
                                std::to_string(high) + "]");
  }
  // The check above is needed because the distribution is undefined for low > high; equal bounds
  // return that value.
  return std::uniform_int_distribution<long long>(low, high)(engine_);
}

}  // namespace vantorel
