#pragma once
// A vantorel server started by a tool or a test: the binary with its arguments, standard input
// from /dev/null, standard output and error on pipes whose lines go to the caller as they come.
// It waits, with a bound, for the server's "Serving on <path>" line and keeps the last lines of
// its standard error, which a failure to start quotes.
//
// The output is read either by the caller's thread (wait_for_socket(), or the caller's own reads
// on out_fd() and err_fd() through splitter()) or, after follow(), by a thread of the launcher.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/child_pipes.h"
#include "session/child_process.h"
#include "session/line_splitter.h"

namespace vantorel::session {

using LineHandler = std::function<void(Stream, std::string)>;

// The arguments of `vantorel <width> <height> <scene_path> <data_dir> <tmp_dir>`.
std::vector<std::string> server_arguments(int width, int height, const std::filesystem::path& scene,
                                          const std::filesystem::path& data_dir, const std::filesystem::path& tmp_dir);

struct LaunchOptions {
  std::filesystem::path work_dir;                // empty: this process's
  bool own_group = false;                        // see ChildSpec
  std::size_t max_line = 300;                    // longer lines are cut (LineSplitter)
  std::size_t kept_errors = 8;                   // last standard error lines a failure quotes
  Millis stop_grace{0};                          // the destructor's stop(): 0 kills at once
};

// A wait for the server that a stop flag ended.
class WaitStopped : public std::runtime_error {
 public:
  WaitStopped() : std::runtime_error("stopped while waiting for the server") {}
};

class ServerLauncher {
 public:
  // Starts the server; throws naming the binary when it cannot.
  ServerLauncher(const std::filesystem::path& binary, const std::vector<std::string>& args, LaunchOptions options = {});
  ~ServerLauncher();
  ServerLauncher(const ServerLauncher&) = delete;
  ServerLauncher& operator=(const ServerLauncher&) = delete;

  // Waits until the server has printed "Serving on <path>" and answers the path, handing every
  // line read meanwhile to `lines`. Throws std::runtime_error, with the last error lines, when
  // the server ends first or `timeout` passes, and WaitStopped once `stop` is set (looked at
  // every 250 ms at least).
  std::filesystem::path wait_for_socket(Millis timeout, const LineHandler& lines = {},
                                        const std::atomic<bool>* stop = nullptr);
  // From now on a thread of the launcher reads the output to its end, handing every line to
  // `lines` and then calling `ended` (both in that thread).
  void follow(LineHandler lines, std::function<void()> ended = {});

  // After follow(): waits up to `timeout` for both streams to end; false when they have not.
  bool wait_output_end(Millis timeout);

  // The path of the "Serving on" line, once it came; else empty.
  std::filesystem::path socket() const;
  // The last lines of standard error, oldest first.
  std::vector<std::string> last_errors() const;

  pid_t pid() const { return child_.pid(); }
  ChildProcess& process() { return child_; }
  // For a caller that reads the output itself after wait_for_socket(): the pipes, and the
  // splitters that hold what wait_for_socket() read of a line not yet complete.
  int out_fd() const { return pipes_.fd(Stream::out); }
  int err_fd() const { return pipes_.fd(Stream::err); }
  LineSplitter& splitter(Stream s) { return s == Stream::out ? out_lines_ : err_lines_; }

  std::optional<ExitStatus> poll_exit() { return child_.poll_exit(); }
  // Waits up to `grace` for the server to end by itself (its client having gone), then
  // interrupts it, then kills it. Answers a line saying how it ended.
  std::string stop(Millis grace);

 private:
  // Reads what comes within `timeout`; false once both streams have ended.
  bool read_some(Millis timeout, const LineHandler& lines);
  void take_line(Stream stream, std::string line, const LineHandler& lines);
  std::string start_failure(Millis timeout, bool ended) const;

  LaunchOptions options_;
  ChildProcess child_;
  ChildPipes pipes_;
  LineSplitter out_lines_, err_lines_;

  mutable std::mutex mutex_;  // guards what follows, which the follow() thread changes
  std::condition_variable changed_;
  std::filesystem::path socket_;
  std::deque<std::string> errors_;
  bool output_ended_ = false;
  std::atomic<bool> quit_{false};
  std::thread reader_;
};

// "the server exited with status 1", "the server was ended by signal 9 (Killed)".
std::string describe_exit(const ExitStatus& status);

}  // namespace vantorel::session
