#include "channel/command_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <system_error>

#include "channel/reply.h"
#include "value/literal_writer.h"
#include "value/utf8.h"

namespace vantorel::channel {
namespace {

using Clock = std::chrono::steady_clock;

bool is_peer_gone(const std::exception& e) {
  if (dynamic_cast<const ConnectionLost*>(&e)) return true;
  const auto* sys = dynamic_cast<const std::system_error*>(&e);
  return sys && (sys->code() == std::errc::broken_pipe || sys->code() == std::errc::connection_reset);
}

// At most this many bytes of a line go into a trace.
constexpr std::size_t kShownBytes = 300;

// A line as the trace shows it: control characters escaped, invalid UTF-8 shown as bytes, and a
// long line cut (at a character boundary) with its length given.
std::string shown(std::string_view line, std::size_t length) {
  std::size_t cut = std::min(line.size(), kShownBytes);
  while (cut < line.size() && cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  const std::string part(line.substr(0, cut));
  std::string text = utf8::is_valid(part) ? to_literal(Value(part)) : to_literal(Value::bytes(part));
  if (cut < length) text += "... (" + std::to_string(length) + " bytes)";
  return text;
}

const char* signal_name(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "a signal";
}

}  // namespace

CommandLoop::CommandLoop(Connection& connection, const Evaluator& evaluator, Pacing pacing,
                         const volatile std::sig_atomic_t& interrupted, std::ostream& traces, std::size_t max_line)
    : connection_(connection),
      evaluator_(evaluator),
      pacing_(std::move(pacing)),
      interrupted_(interrupted),
      traces_(traces),
      max_line_(max_line),
      buffer_(max_line) {}

void CommandLoop::run() {
  // The world's clock starts with the client's first input, so a client can set up the run
  // (pause, seed, time scale) before any time passes.
  if (!interrupted_) connection_.wait_readable(std::chrono::nanoseconds::max());
  last_tick_ = Clock::now();
  while (true) {
    if (interrupted_) {
      trace(std::string("command loop interrupted by ") + signal_name(interrupted_));
      return;
    }
    try {
      if (pass() == Pass::End) return;
    } catch (const std::exception& e) {
      if (!is_peer_gone(e)) trace("command loop failed", nullptr, e);
      return;
    }
  }
}

CommandLoop::Pass CommandLoop::pass() {
  std::string received;
  const Connection::Received got = connection_.receive(received, max_receive);
  if (got == Connection::Received::Closed) return Pass::End;
  if (got == Connection::Received::Data) {
    buffer_.append(received);
    if (handle_lines() == Pass::End) return Pass::End;
  }
  try {
    tick_and_wait(got == Connection::Received::Data);
  } catch (const std::exception& e) {
    if (!is_peer_gone(e)) trace("scene tick failed", nullptr, e);
    return Pass::End;
  }
  return Pass::Go;
}

// Ticks with the wall time since the previous tick; then, unless input is waiting, waits for
// input until the next tick is due. A wait while time changes nothing is not counted.
void CommandLoop::tick_and_wait(bool received) {
  const Clock::time_point now = Clock::now();
  pacing_.tick(std::chrono::duration<double>(now - last_tick_).count());
  last_tick_ = now;
  if (received) return;
  const double budget = pacing_.wait_budget();
  if (budget <= 0) return;
  if (std::isinf(budget)) {
    connection_.wait_readable(std::chrono::nanoseconds::max());
    last_tick_ = Clock::now();
    return;
  }
  const auto due = last_tick_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
  const auto left = due - Clock::now();
  if (left > Clock::duration::zero()) connection_.wait_readable(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

CommandLoop::Pass CommandLoop::handle_lines() {
  while (auto line = buffer_.next_line()) {
    if (line->too_long) {
      traces_ << "vantorel: line longer than " << max_line_ << " bytes dropped\n  in line: "
              << shown(line->text, line->length) << "\n" << std::flush;
      continue;
    }
    if (handle_line(line->text) == Pass::End) return Pass::End;
  }
  return Pass::Go;
}

CommandLoop::Pass CommandLoop::handle_line(const std::string& line) {
  try {
    utf8::validate(line);
  } catch (const std::exception& e) {
    trace("line is not UTF-8", &line, e);
    return Pass::End;
  }
  Call call;
  try {
    call = parse_call_line(line);
  } catch (const ParseError& e) {
    trace("parse failed, line dropped", &line, e);
    return Pass::Go;
  }
  try {
    const Value result = evaluator_.evaluate(call);
    write_reply(result, [this](std::string_view bytes) { connection_.write_all(bytes); });
  } catch (const std::exception& e) {
    if (!is_peer_gone(e)) trace("command failed", &line, e);
    return Pass::End;
  }
  return Pass::Go;
}

void CommandLoop::trace(const std::string& what, const std::string* line, const std::exception& error) {
  std::string text = "vantorel: " + what;
  if (line) text += "\n  in line: " + shown(*line, line->size());
  text += "\n  error: " + std::string(error.what()) + "\n";
  traces_ << text << std::flush;
}

void CommandLoop::trace(const std::string& message) { traces_ << "vantorel: " << message << "\n" << std::flush; }

}  // namespace vantorel::channel
