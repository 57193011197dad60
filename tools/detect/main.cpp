// vantorel-detect: an example detection service (see --help).
#include <csignal>
#include <iostream>

#include "detect/detect_options.h"
#include "net/unix_stream.h"
#include "peers/peer_socket.h"
#include "peers/stop_signals.h"
#include "session/run_tool.h"

namespace {

// A signal handler may portably write a volatile sig_atomic_t, so the handler just sets this flag
// and the serving loop acts on it.
volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// The picks of the depth file as it is now, reported on standard output; [] when the file
// cannot be read or holds no plane.
std::string depth_reply(const vantorel::detect::Options& options) {
  using namespace vantorel::detect;
  // Reading and searching both sit inside the try, so a missing file or a frame without a plane
  // costs one connection its picks and the service carries on.
  try {
    const DepthFrame frame = read_depth_file(*options.depth_file, options.raw_width, options.raw_height);
    const std::vector<Pick> picks = find_picks(frame, *options.camera, options.settings);
    std::cout << "found " << picks.size() << " pick point(s) in " << *options.depth_file;
    // front() must not be called on an empty vector, and a frame without blobs is a normal result.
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

int serve(const vantorel::detect::Options& options) {
  using namespace vantorel;
  peers::install_stop_handlers(on_stop);
  // Built once, before the socket is opened, since it cannot change between connections; in depth
  // mode it stays empty and is not used.
  const std::string fixed_reply = options.depth_file ? std::string() : detect::reply_text(options);
  peers::ListeningSocket listener(options.socket_path);
  std::cout << "vantorel-detect listening on " << options.socket_path << std::endl;
  for (int answered = 0; !stop_requested && (options.count == 0 || answered < options.count); ++answered) {
    net::UnixStream client = listener.accept();
    // A stream that is not open means there is no client to answer, so the loop ends and the tool
    // exits normally.
    if (!client.is_open()) break;
    const std::string reply = options.depth_file ? depth_reply(options) : fixed_reply;
    try {
      // Clients are served one after another, so the deadline limits how long one can hold up the
      // next. A failed send still counts towards --count.
      peers::send_by(client, reply, peers::Clock::now() + std::chrono::seconds(5));
    } catch (const net::PeerError& e) {
      std::cerr << "vantorel-detect: a client went away: " << e.what() << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorel;
  const session::Tool tool{"vantorel-detect", detect::usage()};
  return session::run_tool<detect::Options>(tool, argc, argv, detect::parse_options, serve);
}
