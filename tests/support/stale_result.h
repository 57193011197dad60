#pragma once
// Gives an object an outcome as one of its own signals would, so that a test can tell whether a
// later step set the result again.
#include "ops/signal_target.h"

namespace vantorel::testing {

inline void set_stale_result(ops::SignalTarget& target, Value outcome) {
  struct Writer : ops::SignalTarget {
    using SignalTarget::set_result;
  };
  (target.*&Writer::set_result)(std::move(outcome));
}

}  // namespace vantorel::testing
