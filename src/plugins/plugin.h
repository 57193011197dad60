#pragma once
// A plugin created by the workflow: reached by name from workflow nodes and the channel, and
// bound by the same signal contract as scene objects.
#include <string>

#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::plugins {

class Plugin : public ops::Target {
 public:
  virtual const std::string& name() const = 0;
  // The class name, which picks the plugin's functions in the workflow's signal table.
  virtual const char* kind() const = 0;
  // True when the plugin's queue is empty; a plugin runs its own queue from here.
  virtual bool idle() = 0;
  // Drops pending steps and releases any peer exchange they hold; `result` stays.
  virtual void cancel() = 0;
  Value result = Value::tuple({Value()});
};

}  // namespace vantorel::plugins
