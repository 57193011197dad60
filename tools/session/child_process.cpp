/*
 * Starts a child with posix_spawn and follows it until waitpid() has reaped it. The constructor
 * turns the three redirects into actions for the child and keeps this process's pipe ends. From
 * then on status_ steers the other methods: it is empty until the child is reaped, and once set
 * nothing signals or waits for pid_ again, since the system may give that number to another
 * process. run_command() adds ChildPipes, draining both outputs under one deadline before it
 * collects the exit status.
 */
#include "session/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "session/child_pipes.h"

extern char** environ;

namespace vantorel::session {
namespace {

using Clock = std::chrono::steady_clock;

// How long stop() waits after each of its signals.
constexpr Millis kSignalWait{3'000};

struct Pipe {
  net::UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends from passing to a started program; the copy that dup2 makes onto a
  // standard stream loses the flag, so the child holds just the end meant for it.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {net::UniqueFd(fds[0]), net::UniqueFd(fds[1])};
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Sets up `stream` of the child as `redirect` says; answers the pipe end this process keeps.
  net::UniqueFd redirect(int stream, const Redirect& redirect) {
    switch (redirect.kind) {
      case Redirect::Kind::inherit:
        return {};
      case Redirect::Kind::null:
        ::posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
        return {};
      case Redirect::Kind::fd:
        ::posix_spawn_file_actions_adddup2(&actions_, redirect.fd, stream);
        return {};
      case Redirect::Kind::pipe:
        break;
    }
    Pipe pipe = make_pipe();
    ::posix_spawn_file_actions_adddup2(&actions_, stream == 0 ? pipe.read.get() : pipe.write.get(), stream);
    // The action holds only the descriptor's number, so the child's end must stay open until
    // spawn() has run.
    child_ends_.push_back(std::move(stream == 0 ? pipe.read : pipe.write));
    return std::move(stream == 0 ? pipe.write : pipe.read);
  }
  void work_dir(const std::filesystem::path& dir) {
    // Actions run before the program is loaded, so a relative program path with a "/" is resolved
    // from `dir`.
    if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }
  // Group 0 stands for the child's own pid, which is why kill() can reach the group as -pid_.
  void own_group() {
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
  }
  // Starts the program; the child's ends of the pipes are closed here once it has them.
  int spawn(pid_t& pid, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool search = argv[0].find('/') == std::string::npos;
    const int error = search ? ::posix_spawnp(&pid, args[0], &actions_, &attributes_, args.data(), environ)
                             : ::posix_spawn(&pid, args[0], &actions_, &attributes_, args.data(), environ);
    // Were a write end still open here, reading the child's output would never come to an end.
    child_ends_.clear();
    return error;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<net::UniqueFd> child_ends_;
};

}  // namespace

int ExitStatus::code() const {
  // Exit status 3 gives 3; SIGKILL (9) gives 137.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string ExitStatus::text() const {
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  const int number = WTERMSIG(wait_status);
  return "was ended by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
}

ChildProcess::ChildProcess(const ChildSpec& spec) : own_group_(spec.own_group) {
  if (spec.argv.empty()) throw std::invalid_argument("no program to start");
  SpawnSettings settings;
  const Redirect* streams[3] = {&spec.in, &spec.out, &spec.err};
  // The order counts: out is set up before err, so Redirect::to(1) for err follows wherever out
  // was just sent.
  for (int s = 0; s < 3; ++s) pipes_[s] = settings.redirect(s, *streams[s]);
  settings.work_dir(spec.work_dir);
  if (spec.own_group) settings.own_group();
  // A throw from the constructor skips the destructor, so kill() never runs with pid_ still -1.
  if (const int error = settings.spawn(pid_, spec.argv); error != 0) {
    throw std::runtime_error("cannot start '" + spec.argv[0] + "': " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() { kill(); }

net::UniqueFd ChildProcess::take_pipe(int stream) { return std::move(pipes_[stream]); }

void ChildProcess::signal(int signal_number) const {
  if (!status_ && ::kill(pid_, signal_number) != 0) {
    throw std::runtime_error("cannot send signal " + std::to_string(signal_number) + " to process " +
                             std::to_string(pid_) + ": " + std::strerror(errno));
  }
}

// Polls every 5 ms. waitpid() comes before the deadline check, so a timeout of 0 still notices a
// child that has ended.
std::optional<ExitStatus> ChildProcess::wait_exit(Millis timeout) {
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = ExitStatus{raw};
    } else if (done < 0 && errno != EINTR) {
      throw std::runtime_error("cannot wait for process " + std::to_string(pid_) + ": " + std::strerror(errno));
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
  // SIGKILL cannot be caught, so this wait has no timeout; it is repeated when a signal interrupts
  // it.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = ExitStatus{raw};
}

ExitStatus ChildProcess::stop(Millis grace) {
  if (!wait_exit(grace)) {
    signal(SIGINT);
    // SIGINT went to the child alone; kill() reaches its whole group when it leads one.
    if (!wait_exit(kSignalWait)) kill();
  }
  return *status_;
}

CommandResult run_command(const std::vector<std::string>& argv, Millis timeout) {
  const auto fail = [&] {
    return std::runtime_error("'" + shell_line(argv) + "' did not end within " + std::to_string(timeout.count()) + " ms");
  };
  ChildProcess child({.argv = argv, .work_dir = {}, .in = Redirect::null(), .out = Redirect::pipe(), .err = Redirect::pipe(), .own_group = true});
  ChildPipes pipes(child.take_pipe(1), child.take_pipe(2));
  CommandResult result;
  const auto end = Clock::now() + timeout;
  const auto keep = [&](Stream s, std::string_view bytes) { (s == Stream::out ? result.out : result.err) += bytes; };
  // Reads until both outputs end before waiting for the exit: a child whose pipe is full would
  // block and never get there.
  while (pipes.open()) {
    const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
    // This check also keeps a negative timeout from pump(), which would then wait without a bound.
    if (left.count() <= 0) {
      child.kill();
      throw fail();
    }
    pipes.pump(left, keep);
  }
  // The outputs can close a little before the process is gone, so it gets the time left plus 1000
  // ms.
  const auto status = child.wait_exit(std::chrono::duration_cast<Millis>(end - Clock::now()) + Millis(1000));
  if (!status) {
    child.kill();
    throw fail();
  }
  result.status = status->code();
  return result;
}

std::string shell_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    const bool plain = !a.empty() && a.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=,:+%@") ==
                                         std::string::npos;
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // reopens them: it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

}  // namespace vantorel::session
