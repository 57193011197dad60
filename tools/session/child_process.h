#pragma once
// A child process of a tool or a test: started with each standard stream inherited, read from
// /dev/null, on a pipe or on a descriptor of the caller's; signalled; waited for with a bound; and
// always reaped: the destructor kills a child that still runs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/unique_fd.h"

namespace vantorel::session {

using Millis = std::chrono::milliseconds;

// How a child ended, as waitpid() reports it.
struct ExitStatus {
  int wait_status = 0;

  // The exit code, or 128 + the signal for a child that a signal ended (as a shell reports it).
  int code() const;
  // "exited with status 1", "was ended by signal 9 (Killed)".
  std::string text() const;
};

// Where one standard stream of the child goes.
struct Redirect {
  enum class Kind { inherit, null, pipe, fd };
  Kind kind = Kind::inherit;
  int fd = -1;  // for Kind::fd: the caller's descriptor, which stays the caller's

  static Redirect inherit() { return {}; }
  static Redirect null() { return {Kind::null}; }
  static Redirect pipe() { return {Kind::pipe}; }
  static Redirect to(int fd) { return {Kind::fd, fd}; }
};

struct ChildSpec {
  std::vector<std::string> argv;   // argv[0] is looked up in PATH when it holds no "/"
  std::filesystem::path work_dir;  // empty: this process's
  Redirect in, out, err;
  // The child leads a process group of its own, so that a Ctrl-C at the terminal reaches only
  // this process; kill() then ends the whole group.
  bool own_group = false;
};

class ChildProcess {
 public:
  // Throws naming the program when it cannot be started.
  explicit ChildProcess(const ChildSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // This process's end of a stream given Redirect::pipe() (0, 1 or 2); a second call gets none.
  net::UniqueFd take_pipe(int stream);

  // Throws naming the signal and the process when it cannot be sent; a reaped child is left alone.
  void signal(int signal_number) const;
  // How the child ended, without waiting; nothing while it runs.
  std::optional<ExitStatus> poll_exit() { return wait_exit(Millis(0)); }
  // How the child ended, or nothing when it still runs after `timeout`.
  std::optional<ExitStatus> wait_exit(Millis timeout);
  // Ends the child (and its group, when it leads one) with SIGKILL and reaps it.
  void kill();
  // Waits up to `grace` for the child to end by itself, then interrupts it (SIGINT), then kills
  // it; answers how it ended.
  ExitStatus stop(Millis grace);

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
  net::UniqueFd pipes_[3];
  std::optional<ExitStatus> status_;
};

struct CommandResult {
  int status = 0;  // ExitStatus::code()
  std::string out;
  std::string err;
};

// Runs a command to its end (standard input from /dev/null, in a process group of its own) and
// answers its status and output; a command still running after `timeout` is killed and reported
// by an exception naming it.
CommandResult run_command(const std::vector<std::string>& argv, Millis timeout);

// The argument list as one shell line, each argument quoted where it needs it.
std::string shell_line(const std::vector<std::string>& argv);

}  // namespace vantorel::session
