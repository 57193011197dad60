#pragma once
// The server's output as the pages see it: the lines of its standard output and standard error,
// sent in batches (a full batch at once, else within 100 ms of its first line), the latest ones
// kept for pages that open later, and its last error lines for the message that says why it ended.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <string>
#include <vector>

#include "value/value.h"
#include "web/page_hub.h"

namespace vantorel::web {

class ServerOutput {
 public:
  ServerOutput(boost::asio::io_context& io, const PageHub& pages) : pages_(pages), timer_(io) {}

  void add_out(std::string line) { add(false, std::move(line)); }
  void add_err(std::string line);
  // Sends the lines not sent yet.
  void flush();
  void cancel() { timer_.cancel(); }

  // The latest lines, as {"s": "out" or "err", "t": text}, oldest first.
  Value recent() const { return Value(List(recent_.begin(), recent_.end())); }
  const std::deque<std::string>& last_errors() const { return last_errors_; }

 private:
  void add(bool error, std::string line);

  const PageHub& pages_;
  std::deque<Value> recent_;
  std::vector<Value> pending_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  std::deque<std::string> last_errors_;
};

}  // namespace vantorel::web
