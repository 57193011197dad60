#include "sweep/server_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "net/unique_fd.h"
#include "sweep/run_data.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// The longest prefix of a line kept for the tally; the rest of a long line is skipped.
constexpr std::size_t kKeptPrefix = 256;

net::UniqueFd open_for_writing(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write '" + file.string() + "': " + std::strerror(errno));
  return net::UniqueFd(fd);
}

}  // namespace

ServerChild::ServerChild(const ServerSetup& setup, const fs::path& folder)
    : folder_(folder), viewport_(setup.viewport), socket_(folder / "tmp" / (setup.scene.filename().string() + ".sock")) {
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  make_run_data(setup.data, folder_ / "data");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  net::UniqueFd out_read(out[0]), out_write(out[1]);
  const net::UniqueFd err = open_for_writing(folder_ / "server.err");
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{setup.binary.string(), std::to_string(setup.viewport.width),
                               std::to_string(setup.viewport.height), setup.scene.string(), (folder_ / "data").string(),
                               (folder_ / "tmp").string()},
      out_write.get(), err.get(), true);
  reader_ = std::thread([this, fd = std::move(out_read)] { tally(fd.get()); });
}

ServerChild::~ServerChild() {
  if (process_) process_->kill();
  if (reader_.joinable()) reader_.join();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void ServerChild::tally(int fd) {
  std::string line;
  bool skipping = false;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (line.rfind("sig ", 0) == 0) ++signals_[line.substr(4)];
        line.clear();
        skipping = false;
      } else if (!skipping) {
        line += chunk[i];
        skipping = line.size() >= kKeptPrefix;
      }
    }
  }
}

client::Client ServerChild::connect(Millis timeout, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stop) throw ServerWaitStopped();
    try {
      return client::Client::connect(socket_, client::ClientOptions{viewport_, Millis(120'000)}, kStopPoll);
    } catch (const client::ConnectionError&) {
      if (const auto status = process_->wait_exit(Millis(0))) {
        throw std::runtime_error("the server ended with status " + std::to_string(*status) + " before serving: " +
                                 last_error_line());
      }
      if (std::chrono::steady_clock::now() >= end) {
        throw std::runtime_error("the server did not serve within " + std::to_string(timeout.count()) + " ms");
      }
    }
  }
}

int ServerChild::finish(Millis timeout) {
  auto status = process_->wait_exit(timeout);
  if (!status) process_->kill();
  if (reader_.joinable()) reader_.join();
  return status.value_or(137);
}

std::string ServerChild::last_error_line() const {
  std::ifstream in(folder_ / "server.err");
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(nothing on its standard error)" : last;
}

}  // namespace vantorel::sweep
