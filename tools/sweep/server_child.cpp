#include "sweep/server_child.h"

#include "sweep/run_data.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// The longest prefix of a line kept for the tally; the rest of a long line is skipped.
constexpr std::size_t kKeptPrefix = 256;
// After the exit, the longest wait for the last lines: a process the server started may hold
// its output open.
constexpr Millis kOutputEnd{2'000};

// In a process group of its own, so that a Ctrl-C at the terminal reaches only the sweep.
session::LaunchOptions launch_options() {
  session::LaunchOptions options;
  options.own_group = true;
  options.max_line = kKeptPrefix;
  return options;
}

}  // namespace

ServerChild::ServerChild(const ServerSetup& setup, const fs::path& folder) : folder_(folder), viewport_(setup.viewport) {
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  make_run_data(setup.data, folder_ / "data");
  server_ = std::make_unique<session::ServerLauncher>(
      setup.binary,
      session::server_arguments(setup.viewport.width, setup.viewport.height, setup.scene, folder_ / "data", folder_ / "tmp"),
      launch_options());
  server_->follow([this](session::Stream stream, std::string line) {
    if (stream != session::Stream::out || !line.starts_with("sig ")) return;
    const std::lock_guard lock(mutex_);
    ++signals_[line.substr(4)];
  });
}

ServerChild::~ServerChild() {
  server_.reset();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

client::Client ServerChild::connect(Millis timeout, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const fs::path socket = server_->wait_for_socket(timeout, {}, &stop);
  for (;;) {
    if (stop) throw session::WaitStopped();
    try {
      return client::Client::connect(socket, client::ClientOptions{viewport_, Millis(120'000)}, kStopPoll);
    } catch (const client::ConnectionError&) {
      if (const auto status = server_->poll_exit()) {
        throw std::runtime_error("the server " + status->text() + " before serving: " + last_error_line());
      }
      if (std::chrono::steady_clock::now() >= end) {
        throw std::runtime_error("the server did not serve within " + std::to_string(timeout.count()) + " ms");
      }
    }
  }
}

int ServerChild::finish(Millis timeout) {
  auto status = server_->process().wait_exit(timeout);
  if (!status) server_->process().kill();
  server_->wait_output_end(kOutputEnd);
  return status ? status->code() : 137;
}

std::map<std::string, int> ServerChild::signals() const {
  const std::lock_guard lock(mutex_);
  return signals_;
}

std::string ServerChild::last_error_line() const {
  const std::vector<std::string> errors = server_->last_errors();
  for (auto e = errors.rbegin(); e != errors.rend(); ++e) {
    if (!e->empty()) return *e;
  }
  return "(nothing on its standard error)";
}

}  // namespace vantorel::sweep
