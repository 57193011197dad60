/*
 * Spawns the server with its two output streams on pipes, turns those bytes into lines and follows
 * the process to its end. Each stream has its own LineSplitter, which keeps the unfinished line
 * between reads; a caller that goes on reading out_fd() and err_fd() after wait_for_socket() has
 * to feed the same splitter to lose nothing. poll_exit() and stop() share status_: once it is set,
 * the process is not waited for again.
 */
#include "web/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::web {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  net::UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of other children; the copies that dup2 makes in the
  // server lack the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {net::UniqueFd(fds[0]), net::UniqueFd(fds[1])};
}

// Waits up to `limit` for the process to end; true when it has.
bool wait_exit(pid_t pid, Millis limit, std::optional<int>& status) {
  const auto end = Clock::now() + limit;
  while (!status) {
    int s = 0;
    const pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) status = s;
    else if (r < 0) status = 0;  // not our child any more
    else if (Clock::now() >= end) return false;
    else std::this_thread::sleep_for(Millis(20));
  }
  return true;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (!cut_) {
      // With a limit of 300 and 290 characters held, a piece of 20 has room for 10; those are
      // kept, " ..." is added and the rest up to the line feed is dropped.
      const std::size_t room = max_line_ - std::min(max_line_, partial_.size());
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) {
        partial_ += " ...";
        cut_ = true;
      }
    }
    // The piece waits in partial_ for the next feed(): "ab" and then "c\n" give one line "abc".
    if (lf == std::string_view::npos) return;
    line(std::exchange(partial_, std::string()));
    cut_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

std::optional<std::string> LineSplitter::finish() {
  if (partial_.empty()) return std::nullopt;
  cut_ = false;
  return std::exchange(partial_, std::string());
}

ServerProcess::ServerProcess(const ServerCommand& c) {
  Pipe out = make_pipe(), err = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  const std::vector<std::string> args = {c.binary.string(), std::to_string(c.width), std::to_string(c.height),
                                         c.scene.string(),  c.data_dir.string(),    c.tmp_dir.string()};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int status = ::posix_spawn(&pid_, c.binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (status != 0) throw std::runtime_error("cannot start the server '" + c.binary.string() + "': " + std::strerror(status));
  // Only the read ends are kept; the write ends close on return, since a pipe with a writer left
  // in this process would never report end of file.
  out_ = std::move(out.read);
  err_ = std::move(err.read);
}

ServerProcess::~ServerProcess() {
  // Can block for about nine seconds: three for each stage of stop().
  if (pid_ > 0 && !status_) stop(Millis(3000));
}

std::filesystem::path ServerProcess::wait_for_socket(Millis timeout, const LineHandler& lines) {
  const auto end = Clock::now() + timeout;
  std::optional<std::filesystem::path> socket;
  std::deque<std::string> errors;
  const auto handle = [&](Stream s) {
    return [&, s](std::string line) {
      // The prefix has 11 characters, so "Serving on /tmp/s" gives "/tmp/s".
      if (s == Stream::out && line.starts_with("Serving on ") && !socket) socket = line.substr(11);
      if (s == Stream::err) {
        errors.push_back(line);
        if (errors.size() > 8) errors.pop_front();
      }
      lines(s, std::move(line));
    };
  };
  bool out_open = true, err_open = true;
  while (!socket && (out_open || err_open)) {
    const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
    if (left.count() <= 0) break;
    // poll() skips a negative descriptor, so a closed stream no longer wakes the loop.
    pollfd fds[2] = {{out_open ? out_.get() : -1, POLLIN, 0}, {err_open ? err_.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      const Stream s = i == 0 ? Stream::out : Stream::err;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        // The unfinished tail goes through the same handler, so an announcement without a line
        // feed still counts.
        if (auto rest = splitter(s).finish()) handle(s)(std::move(*rest));
        continue;
      }
      splitter(s).feed(std::string_view(chunk, static_cast<std::size_t>(n)), handle(s));
    }
  }
  if (socket) return *socket;
  std::string why = out_open || err_open ? "did not announce its socket within " + std::to_string(timeout.count()) + " ms"
                                         : "ended before it announced its socket";
  for (const std::string& e : errors) why += "\n  " + e;
  throw std::runtime_error("the server " + why);
}

std::optional<int> ServerProcess::poll_exit() {
  // waitpid() takes -1 as any child, hence the test of pid_.
  if (!status_ && pid_ > 0) {
    int s = 0;
    if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = s;
  }
  return status_;
}

std::string ServerProcess::stop(Millis grace) {
  if (pid_ <= 0) return "no server";
  if (!wait_exit(pid_, grace, status_)) {
    ::kill(pid_, SIGINT);
    if (!wait_exit(pid_, Millis(3000), status_)) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, Millis(3000), status_);
    }
  }
  return status_ ? describe_exit(*status_) : "the server did not end";
}

// Takes the raw value from waitpid(), not an exit code: on Linux 256 means exit status 1 and 9
// means signal 9.
std::string describe_exit(int s) {
  if (WIFEXITED(s)) return "the server exited with status " + std::to_string(WEXITSTATUS(s));
  if (WIFSIGNALED(s)) return "the server was ended by signal " + std::to_string(WTERMSIG(s)) + " (" + strsignal(WTERMSIG(s)) + ")";
  return "the server ended";
}

}  // namespace vantorel::web
