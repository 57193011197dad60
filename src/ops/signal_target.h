#pragma once
// What a workflow node runs: an object whose signal operations ("signal_<fun>" in its table) start
// work that takes time and return at once. The runner calls a signal, polls idle() once per scene
// tick, and reads result() once idle() has answered true.
#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::ops {

class SignalTarget : public Target {
 public:
  // The class name, as errors and the node catalogue name the kind.
  virtual const char* kind() const = 0;
  // True once the work of the last signal has ended. Scene objects are advanced by the scene's
  // tick and only answer here; a plugin, which nothing ticks, runs one step of its work per call.
  virtual bool idle() = 0;
  // The outcome of the last signal: (error, values...). It lives on until a signal or one of its
  // steps sets it again.
  const Value& result() const { return result_; }

 protected:
  void set_result(Value outcome) { result_ = std::move(outcome); }

 private:
  Value result_ = Value::tuple({Value()});
};

}  // namespace vantorel::ops
