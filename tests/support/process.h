#pragma once
// A child process whose standard output and error are captured into strings as they arrive
// (a reader thread drains both pipes, so a chatty child never stalls): a program this harness
// starts, or a server that a session::ServerLauncher started. The child is killed if it still
// runs when its owner goes, and reaped.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "session/server_launcher.h"

namespace vantorel::test {

using client::Millis;

class Process {
 public:
  // Runs `binary` with `args` in `work_dir`; `stdin_text` is written to its standard input,
  // which is then closed.
  Process(const std::filesystem::path& binary, const std::vector<std::string>& args,
          const std::filesystem::path& work_dir, std::string stdin_text = {});
  // The server that `launcher` started, its output lines captured from now on.
  explicit Process(std::unique_ptr<session::ServerLauncher> launcher);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return child_->pid(); }
  // User plus system CPU seconds the child has used so far (/proc/<pid>/stat fields 14, 15).
  double cpu_seconds() const;
  // The exit status (128 + the signal number when a signal ended it), or nothing when the
  // child still runs after `timeout`. Once it answers a status, the child's output is complete.
  std::optional<int> wait_exit(Millis timeout);
  void send_signal(int signal_number) const { child_->signal(signal_number); }

  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until `done(stdout so far)` holds; false when the timeout passes or output ended first.
  bool wait_stdout(const std::function<bool(const std::string&)>& done, Millis timeout) const;
  bool wait_stdout_contains(std::string_view text, Millis timeout) const;

 private:
  struct Output {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out, err;
    bool ended = false;

    void add(session::Stream stream, std::string_view text);
    void end();
  };
  void drain(session::ChildPipes pipes);
  void wait_output_end(Millis timeout) const;

  Output output_;  // outlives the threads that fill it
  std::unique_ptr<session::ChildProcess> own_;  // a program this harness started, read by reader_
  std::thread reader_;
  std::unique_ptr<session::ServerLauncher> launcher_;  // or a server, read by the launcher's thread
  session::ChildProcess* child_;
};

}  // namespace vantorel::test
