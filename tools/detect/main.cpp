// vantorel-detect: an example detection service (see --help).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "detect/detect_options.h"
#include "net/listener.h"
#include "net/unix_stream.h"

namespace {

// A socket file left by an earlier run is replaced; any other file is not touched.
void remove_stale_socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorel;
  std::signal(SIGPIPE, SIG_IGN);
  detect::Options options;
  try {
    options = detect::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "vantorel-detect: " << e.what() << "\n\n" << detect::usage();
    return 2;
  }
  if (options.help) {
    std::cout << detect::usage();
    return 0;
  }
  try {
    const std::string reply = detect::reply_text(options);
    remove_stale_socket(options.socket_path);
    net::Listener listener(options.socket_path);
    listener.listen(8);
    std::cout << "vantorel-detect listening on " << options.socket_path << std::endl;
    for (int answered = 0; options.count == 0 || answered < options.count; ++answered) {
      const int fd = listener.accept();
      if (fd < 0) break;
      net::UnixStream client{net::UniqueFd(fd)};
      try {
        client.send_all(reply, net::Millis(5000));
      } catch (const net::PeerError& e) {
        std::cerr << "vantorel-detect: a client went away: " << e.what() << "\n";
      }
    }
    ::unlink(options.socket_path.c_str());
  } catch (const std::exception& e) {
    std::cerr << "vantorel-detect: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
