#pragma once
// One server for one run: `vantorel W H scene data tmp` in a run folder of its own, with a data
// folder of its own (run_data.h: primitives write their model files into it, and runs at once
// must not share those), started by the tools' launcher in a process group of its own. Its
// standard output is only tallied: the "sig" lines per function (camera images make other lines
// megabytes long, of which only the beginning is read); its standard error is kept for a failure.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/client.h"
#include "session/server_launcher.h"

namespace vantorel::sweep {

using session::Millis;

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

  // Waits up to `timeout` for the server to announce its socket, then connects to it; throws
  // with the server's last error lines when it ended first or did not announce it in time, and
  // throws session::WaitStopped once `stop` is set.
  client::Client connect(Millis timeout, const std::atomic<bool>& stop);
  // Waits for the server to end (after the client has closed), killing it after `timeout`; then
  // the tally is complete. Answers the exit status.
  int finish(Millis timeout);
  // "sig" lines per function; complete only after finish().
  std::map<std::string, int> signals() const;
  // The last non-empty line the server wrote on standard error.
  std::string last_error_line() const;

 private:
  std::filesystem::path folder_;
  client::ImageSize viewport_;
  mutable std::mutex mutex_;  // guards signals_, which the launcher's thread tallies
  std::map<std::string, int> signals_;
  std::unique_ptr<session::ServerLauncher> server_;
};

}  // namespace vantorel::sweep
