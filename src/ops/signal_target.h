#pragma once
// Work that takes time, and what a workflow node runs: a signal ("signal_<fun>" in the target's
// table) starts the work and returns at once; the scene's tick advances it, one update() per
// physics step, for scene objects and the workflow's plugins alike; idle() answers whether it has
// ended, and result() holds its outcome. The runner calls a signal, asks idle() once per scene
// tick, and reads result() once idle() has answered true.
#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::ops {

class SignalTarget : public Target {
 public:
  // The class name, as errors and the node catalogue name the kind.
  virtual const char* kind() const = 0;
  // One physics step's worth of the work. The scene's tick calls it, and nothing else does.
  virtual void update(double dt) = 0;
  // True once the work of the last signal has ended. A question: it changes nothing.
  virtual bool idle() const = 0;
  // True while the passing of time would change the target: work still to do, or more (a tool
  // that acts). The command loop waits for input only when nothing wants time.
  virtual bool wants_time() const { return !idle(); }
  // The outcome of the last signal: (error, values...). It lives on until a signal or one of its
  // steps sets it again.
  const Value& result() const { return result_; }

 protected:
  void set_result(Value outcome) { result_ = std::move(outcome); }

 private:
  Value result_ = Value::tuple({Value()});
};

// The keyword entries that the runner adds to a node's "args" when it calls the node's signal.
// A signal called from the channel gets only the arguments given there.
namespace runner_keywords {
// The node that follows the called one by its "next": {"id": its id, "node": its record, the
// live one}, or a text that says why no node follows.
inline constexpr const char* next_node = "next_node";
// Each plugin's name mapped to the plugin's present result.
inline constexpr const char* plugins = "plugins";
}  // namespace runner_keywords

}  // namespace vantorel::ops
