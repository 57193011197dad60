#pragma once
// One server for one run: `vantorel W H scene data tmp` in a run folder of its own, with a data
// folder of its own (run_data.h: primitives write their model files into it, and runs at once
// must not share those). Its standard output is read as it comes and only tallied: the "sig" lines
// per function (camera images make other lines megabytes long); its standard error goes to a file.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/client.h"
#include "sweep/child_process.h"

namespace vantorel::sweep {

// A wait for a server that ended because the sweep was asked to stop.
class ServerWaitStopped : public std::runtime_error {
 public:
  ServerWaitStopped() : std::runtime_error("stopped while waiting for the server") {}
};

// The longest one poll of a wait for a server lasts before the wait looks at its stop flag.
constexpr Millis kStopPoll{250};

struct ServerSetup {
  std::filesystem::path binary;
  std::filesystem::path data;   // read in place; see run_data.h
  std::filesystem::path scene;  // read by the server at start
  client::ImageSize viewport{320, 240};
};

class ServerChild {
 public:
  // Makes `folder` afresh and starts the server in it.
  ServerChild(const ServerSetup& setup, const std::filesystem::path& folder);
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  // Connects to the server's socket, waiting up to `timeout` for the server to listen, in short
  // polls that end the wait once `stop` is set; throws with the server's last error line when it
  // ended first or did not listen in time, and throws ServerWaitStopped when `stop` ended the wait.
  client::Client connect(Millis timeout, const std::atomic<bool>& stop);
  // Waits for the server to end (after the client has closed), killing it after `timeout`; then
  // the tally is complete. Answers the exit status.
  int finish(Millis timeout);
  // "sig" lines per function so far complete only after finish().
  const std::map<std::string, int>& signals() const { return signals_; }
  // The last non-empty line the server wrote on standard error.
  std::string last_error_line() const;

 private:
  void tally(int fd);

  std::filesystem::path folder_;
  client::ImageSize viewport_;
  std::filesystem::path socket_;
  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, int> signals_;
  std::thread reader_;
};

}  // namespace vantorel::sweep
