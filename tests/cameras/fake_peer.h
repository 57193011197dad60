#pragma once
// A one-connection peer on a Unix socket, run on a thread of the test: it accepts one connection
// (waiting at most 20 s) and hands it to `serve`, which writes what the case needs.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantorel::testing {

class FakePeer {
 public:
  FakePeer(const std::filesystem::path& path, std::function<void(int fd)> serve) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0)
      throw std::runtime_error("fake peer cannot listen on " + path.string());
    thread_ = std::thread([this, serve = std::move(serve)] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) != 1) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~FakePeer() {
    thread_.join();
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  static void write_bytes(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Width and height as the frame header carries them.
  static std::string header(std::uint32_t w, std::uint32_t h) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &w, 4);
    std::memcpy(out.data() + 4, &h, 4);
    return out;
  }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace vantorel::testing
