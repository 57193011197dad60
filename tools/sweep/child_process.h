#pragma once
// Child processes of the sweep: servers and the Slurm commands. Every wait on one is bounded.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::sweep {

using Millis = std::chrono::milliseconds;

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no "/") with standard input from /dev/null and
  // the given descriptors as standard output and error. With `own_group` the child leads a
  // process group of its own, so a Ctrl-C at the terminal reaches the sweep, not the child.
  // Throws naming the program when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, int stdout_fd, int stderr_fd, bool own_group);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status (128 + the signal for a child ended by one), or nothing while it still runs
  // after `timeout`.
  std::optional<int> wait_exit(Millis timeout);
  // Ends the child with SIGKILL (and its group, when it leads one) and reaps it.
  void kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<int> status_;
};

struct CommandResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs a command to its end and answers its status and output; a command still running after
// `timeout` is killed and reported by an exception naming it.
CommandResult run_command(const std::vector<std::string>& argv, Millis timeout);

// The argument list as one shell line, each argument quoted where it needs it.
std::string shell_line(const std::vector<std::string>& argv);

}  // namespace vantorel::sweep
