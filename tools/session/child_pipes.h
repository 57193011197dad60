#pragma once
// The pipes of a child process: its standard output and error read as they become ready, and
// its standard input written as it takes it, every wait bounded.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/unique_fd.h"

namespace vantorel::session {

enum class Stream { out, err };

class ChildPipes {
 public:
  using Sink = std::function<void(Stream, std::string_view)>;

  // `out` and `err` may be empty (a stream that is not read); `input` is written into `in`, which
  // is then closed. A thread that gives input blocks SIGPIPE, so that a child that stops reading
  // ends the writing instead of this process.
  ChildPipes(net::UniqueFd out, net::UniqueFd err, net::UniqueFd in = {}, std::string input = {});

  // Waits up to `timeout` (without a bound when negative) for a pipe, then hands what the output pipes hold to `sink` and writes
  // what the input pipe takes. Answers false once both output pipes have ended.
  bool pump(std::chrono::milliseconds timeout, const Sink& sink);
  bool open() const { return out_.valid() || err_.valid(); }
  // The descriptor of an output pipe, for a caller that reads it itself; -1 once it has ended.
  int fd(Stream stream) const { return stream == Stream::out ? out_.get() : err_.get(); }

 private:
  bool read_into(net::UniqueFd& fd, Stream stream, const Sink& sink);
  void write_input();

  net::UniqueFd out_, err_, in_;
  std::string input_;
  std::size_t written_ = 0;
  std::vector<char> buffer_;
};

}  // namespace vantorel::session
