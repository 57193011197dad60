#include "session/child_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantorel::session {

ChildPipes::ChildPipes(net::UniqueFd out, net::UniqueFd err, net::UniqueFd in, std::string input)
    : out_(std::move(out)), err_(std::move(err)), in_(std::move(in)), input_(std::move(input)), buffer_(64 * 1024) {
  if (input_.empty()) in_.reset();
  if (in_.valid()) ::fcntl(in_.get(), F_SETFL, O_NONBLOCK);
}

bool ChildPipes::pump(std::chrono::milliseconds timeout, const Sink& sink) {
  if (!open()) return false;
  pollfd fds[3] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}, {in_.get(), POLLOUT, 0}};
  const int ready = ::poll(fds, 3, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) throw std::runtime_error("cannot wait for a child's output");
  if (ready <= 0) return true;
  if (fds[0].revents != 0 && !read_into(out_, Stream::out, sink)) out_.reset();
  if (fds[1].revents != 0 && !read_into(err_, Stream::err, sink)) err_.reset();
  if (fds[2].revents != 0) write_input();
  return open();
}

// Moves what one read brings to the sink; false at the end of the stream.
bool ChildPipes::read_into(net::UniqueFd& fd, Stream stream, const Sink& sink) {
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  sink(stream, std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
  return true;
}

// Writes what the pipe takes now; closes it when everything is written or the child stopped reading.
void ChildPipes::write_input() {
  const ssize_t n = ::write(in_.get(), input_.data() + written_, input_.size() - written_);
  if (n > 0) written_ += static_cast<std::size_t>(n);
  if (written_ == input_.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) in_.reset();
}

}  // namespace vantorel::session
