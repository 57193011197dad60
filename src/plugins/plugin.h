#pragma once
// A plugin created by the workflow: reached by name from workflow nodes and the channel, bound by
// the same signal contract as scene objects and, like them, advanced by the scene's tick.
#include <string>

#include "ops/signal_target.h"
#include "value/value.h"

namespace vantorel::plugins {

class Plugin : public ops::SignalTarget {
 public:
  virtual const std::string& name() const = 0;
  // Drops pending steps and releases any peer exchange they hold; the result stays.
  virtual void cancel() = 0;
};

}  // namespace vantorel::plugins
