#pragma once
// One server for one run: `vantorel W H scene data tmp` in a run folder of its own, with its own
// copy of the data directory (primitives write their model files into it, and runs at once must
// not share those). Its standard output is read as it comes and only tallied: the "sig" lines
// per function (camera images make other lines megabytes long); its standard error goes to a file.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client/client.h"
#include "sweep/child_process.h"

namespace vantorel::sweep {

struct ServerSetup {
  std::filesystem::path binary;
  std::filesystem::path data;   // copied into the run folder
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

  // Connects to the server's socket, waiting up to `timeout` for the server to load its scene;
  // throws with the server's last error line when it ended first or did not listen in time.
  client::Client connect(Millis timeout);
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
