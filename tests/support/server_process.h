#pragma once
// The server binary run as a child process in a fresh work directory, started by the tools'
// launcher (session/server_launcher.h), with everything it prints captured:
//   vantorel <width> <height> <scene_path> <data_dir> <tmp_dir>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vantorel::test {

struct ServerArgs {
  int width = 160;
  int height = 120;
  std::string scene_path;  // passed unchanged; relative paths resolve in the work directory
  std::string data_dir;
  std::string tmp_dir;  // empty: "<work dir>/tmp"
};

class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& binary, ServerArgs args);
  // Any argument list, for checks of the command line itself; the viewport is then unknown.
  ServerProcess(const std::filesystem::path& binary, const std::vector<std::string>& raw_args);

  // Waits for the "Serving on <path>" line and answers the path. Throws, quoting both output
  // streams, when the line does not come within `timeout` or the server ends first.
  std::filesystem::path wait_serving(Millis timeout = Millis(30'000));
  // The path from the "Serving on" line; empty before wait_serving() found it.
  const std::filesystem::path& socket_path() const { return socket_path_; }

  const std::filesystem::path& work_dir() const { return work_dir_.path(); }
  const TempDir& temp_dir() const { return work_dir_; }
  const ServerArgs& args() const { return args_; }
  client::ImageSize viewport() const { return {args_.width, args_.height}; }
  Process& process() { return process_; }

  // The exit status, or nothing while the server still runs; once it has answered a status, the
  // captured output is complete.
  std::optional<int> wait_exit(Millis timeout) { return process_.wait_exit(timeout); }
  std::string stdout_text() const { return process_.stdout_text(); }
  std::string stderr_text() const { return process_.stderr_text(); }
  // Standard output split at line feeds (a last line without one included).
  std::vector<std::string> stdout_lines() const;
  bool wait_stdout_contains(std::string_view text, Millis timeout) const {
    return process_.wait_stdout_contains(text, timeout);
  }
  void send_signal(int signal_number) const { process_.send_signal(signal_number); }

 private:
  TempDir work_dir_;  // outlives the process: members are destroyed in reverse order
  ServerArgs args_;
  session::ServerLauncher* launcher_ = nullptr;  // owned by process_
  Process process_;
  std::filesystem::path socket_path_;
};

}  // namespace vantorel::test
