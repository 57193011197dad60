#pragma once
// The loop that serves the client: one receive per pass, every complete line handled as a call,
// its reply written, then the pass's duration handed to the scene tick.
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "channel/connection.h"
#include "channel/evaluator.h"
#include "channel/line_buffer.h"

namespace vantorel::channel {

struct Pacing {
  // The scene tick, given the duration of a pass in seconds.
  std::function<void(double)> tick;
  // True while time would change the world (something moves, or has work queued). When false
  // and nothing arrived, the loop waits for input between passes; that waiting belongs to no
  // pass, so it advances nothing. A pass's clock starts when the pass begins (the first when
  // the loop starts on the accepted client) and stops before the tick.
  std::function<bool()> busy;
};

class CommandLoop {
 public:
  static constexpr std::size_t max_receive = 1024;

  // `interrupted` holds the number of a signal that asks the loop to end, or 0. Lines longer than
  // `max_line` bytes are dropped with a trace.
  CommandLoop(Connection& connection, const Evaluator& evaluator, Pacing pacing,
              const volatile std::sig_atomic_t& interrupted, std::ostream& traces,
              std::size_t max_line = LineBuffer::default_max_line);
  // Runs until the client leaves, a line fails in evaluation, a reply or the tick fails, or an
  // interrupt arrives. Never throws.
  void run();

 private:
  enum class Pass { Go, End };
  Pass pass();
  Pass handle_lines();
  Pass handle_line(const std::string& line);
  void trace(const std::string& what, const std::string* line, const std::exception& error);
  void trace(const std::string& message);

  Connection& connection_;
  const Evaluator& evaluator_;
  Pacing pacing_;
  const volatile std::sig_atomic_t& interrupted_;
  std::ostream& traces_;
  std::size_t max_line_;
  LineBuffer buffer_;
};

}  // namespace vantorel::channel
