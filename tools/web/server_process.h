#pragma once
// A vantorel server that the viewer started: its process, and the lines of its standard output
// and standard error as they come.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/unique_fd.h"

namespace vantorel::web {

using Millis = std::chrono::milliseconds;

// Splits bytes into lines; a line longer than `max_line` is cut there (the rest is dropped) so
// that a runner line holding a whole camera image costs no more than that.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = 300) : max_line_(max_line) {}
  // Feeds bytes; calls `line` for every complete line, without its line feed.
  void feed(std::string_view bytes, const std::function<void(std::string)>& line);
  // The incomplete rest, as a last line (when the stream ended without a line feed).
  std::optional<std::string> finish();

 private:
  std::size_t max_line_;
  std::string partial_;
  bool cut_ = false;
};

struct ServerCommand {
  std::filesystem::path binary;
  int width = 1024;
  int height = 768;
  std::filesystem::path scene;
  std::filesystem::path data_dir;
  std::filesystem::path tmp_dir;
};

enum class Stream { out, err };

class ServerProcess {
 public:
  using LineHandler = std::function<void(Stream, std::string)>;

  // Starts the server with its standard output and error on pipes. Throws naming the binary.
  explicit ServerProcess(const ServerCommand& command);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads the server's output until it prints "Serving on <path>", handing every line to
  // `lines`; answers the socket path. Throws with the server's last error lines when it ends
  // first or `timeout` passes.
  std::filesystem::path wait_for_socket(Millis timeout, const LineHandler& lines);

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_.get(); }
  int err_fd() const { return err_.get(); }
  LineSplitter& splitter(Stream s) { return s == Stream::out ? out_lines_ : err_lines_; }

  // The exit status once the process has ended (without waiting), else nothing.
  std::optional<int> poll_exit();
  // Waits up to `grace` for the process to end by itself (its client having gone), then
  // interrupts it, then kills it. Answers a line saying how it ended.
  std::string stop(Millis grace);

 private:
  pid_t pid_ = -1;
  net::UniqueFd out_, err_;
  LineSplitter out_lines_, err_lines_;
  std::optional<int> status_;
};

std::string describe_exit(int wait_status);

}  // namespace vantorel::web
