/*
 * Starts programs with posix_spawn and waits for them with a deadline. ChildProcess keeps the exit
 * status in status_ once the child is reaped; from then on wait_exit answers from it and kill does
 * nothing, so a process id that the system may have given to another process is not signalled.
 * run_command builds on this: it collects both output streams through pipes until they close, then
 * waits for the exit, and kills the whole process group when time runs out.
 */
#include "sweep/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "net/unique_fd.h"

extern char** environ;

namespace vantorel::sweep {
namespace {

using Clock = std::chrono::steady_clock;

// A normal exit with 3 gives 3, while a child ended by SIGKILL (9) gives 137.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Ties the two spawn objects to a scope, so they are also destroyed when the ChildProcess
// constructor throws.
struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

std::pair<net::UniqueFd, net::UniqueFd> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of children that other threads start meanwhile; a write end
  // inherited there would hold back the end of file. The copies made by dup2 as descriptors 1 and
  // 2 do stay open in the child.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {net::UniqueFd(fds[0]), net::UniqueFd(fds[1])};
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdout_fd, int stderr_fd, bool own_group)
    : own_group_(own_group) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer. The pointers refer to the strings of argv,
  // which outlive the spawn call.
  args.push_back(nullptr);
  SpawnAttributes spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, stdout_fd, 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, stderr_fd, 2);
  if (own_group) {
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why kill() can address
    // the group as -pid_.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
  }
  const int error = argv[0].find('/') == std::string::npos
                        ? posix_spawnp(&pid_, args[0], &spawn.actions, &spawn.attributes, args.data(), environ)
                        : posix_spawn(&pid_, args[0], &spawn.actions, &spawn.attributes, args.data(), environ);
  // posix_spawn returns its error code instead of setting errno. After this throw the destructor
  // does not run, so no invalid pid is signalled.
  if (error != 0) throw std::runtime_error("cannot start '" + argv[0] + "': " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (!status_) kill();
}

std::optional<int> ChildProcess::wait_exit(Millis timeout) {
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    // Asked before the deadline is looked at, so even a timeout of zero notices a child that has
    // already ended.
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decode_status(raw);
    } else if (done < 0 && errno != EINTR) {
      status_ = 255;  // not our child any more: nothing left to wait for
    } else if (Clock::now() >= end) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(Millis(5));
    }
  }
  return status_;
}

void ChildProcess::kill() {
  if (status_) return;
  ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = decode_status(raw);
}

CommandResult run_command(const std::vector<std::string>& argv, Millis timeout) {
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  ChildProcess child(argv, out_write.get(), err_write.get(), true);
  // The parent must close its copies of the write ends, or the reads below would never see the end
  // of file.
  out_write.reset();
  err_write.reset();
  CommandResult result;
  const auto end = Clock::now() + timeout;
  // Both pipes are watched together: reading one to its end first could block the child on the
  // other once that pipe is full.
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
    if (left <= 0) {
      child.kill();
      throw std::runtime_error("'" + shell_line(argv) + "' did not end within " + std::to_string(timeout.count()) + " ms");
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the closed stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closed pipes do not prove that the child has ended. The extra second gives it time to exit
  // even when its output closed just before the deadline.
  const auto status = child.wait_exit(std::chrono::duration_cast<Millis>(end - Clock::now()) + Millis(1000));
  if (!status) {
    child.kill();
    throw std::runtime_error("'" + shell_line(argv) + "' did not end within " + std::to_string(timeout.count()) + " ms");
  }
  result.status = *status;
  return result;
}

std::string shell_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is not plain, since without quotes it would vanish from the line; it
    // becomes ''.
    const bool plain = !a.empty() && a.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=,:+%@") ==
                                         std::string::npos;
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    // No escape works inside single quotes, so a quote closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

}  // namespace vantorel::sweep
