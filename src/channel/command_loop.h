#pragma once
// The loop that serves the client: one receive per pass, every complete line handled as a call,
// its reply written, then the scene tick with the wall time since the previous tick. While the
// client is silent the loop waits for input until the next tick is due, never in a busy loop.
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "channel/connection.h"
#include "channel/evaluator.h"
#include "channel/line_buffer.h"

namespace vantorel::channel {

struct Pacing {
  // The scene tick, given the wall seconds since the previous tick (its own duration included).
  std::function<void(double)> tick;
  // Wall seconds the loop may wait for input before the next tick is due: 0 to tick again at
  // once, infinity while time would change nothing. Time spent waiting for input while nothing
  // wanted time is not handed to the next tick.
  std::function<double()> wait_budget;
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
  void tick_and_wait(bool received);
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
  std::chrono::steady_clock::time_point last_tick_;
};

}  // namespace vantorel::channel
