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

// The picks of the depth file as it is now, reported on standard output; [] when the file
// cannot be read or holds no plane.
std::string depth_reply(const vantorel::detect::Options& options) {
  using namespace vantorel::detect;
  try {
    const DepthFrame frame = read_depth_file(*options.depth_file, options.raw_width, options.raw_height);
    const std::vector<Pick> picks = find_picks(frame, *options.camera, options.settings);
    std::cout << "found " << picks.size() << " pick point(s) in " << *options.depth_file;
    if (!picks.empty()) {
      const Pick& p = picks.front();
      std::cout << "; the first at world " << p.p_WP.x() << ' ' << p.p_WP.y() << ' ' << p.p_WP.z() << " yaw " << p.yaw
                << " (" << p.pixels << " pixels)";
    }
    std::cout << std::endl;
    return reply_of(picks);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-detect: no pick points: " << e.what() << std::endl;
    return "[]";
  }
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
    const std::string fixed_reply = options.depth_file ? std::string() : detect::reply_text(options);
    remove_stale_socket(options.socket_path);
    net::Listener listener(options.socket_path);
    listener.listen(8);
    std::cout << "vantorel-detect listening on " << options.socket_path << std::endl;
    for (int answered = 0; options.count == 0 || answered < options.count; ++answered) {
      const int fd = listener.accept();
      if (fd < 0) break;
      net::UnixStream client{net::UniqueFd(fd)};
      const std::string reply = options.depth_file ? depth_reply(options) : fixed_reply;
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
