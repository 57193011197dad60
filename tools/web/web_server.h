#pragma once
// HTTP and WebSocket for the viewer (Boost.Beast): the page's own files on GET, and one
// WebSocket per open page on /ws, each handed to the bridge. Every request passes the access
// check first; a request that does not parse gets 400, an unknown path 404.
//
// Bounds: at most kMaxConnections connections at once (one accepted beyond them is closed at
// once); a request must arrive, and its answer be taken, within kHttpIdle, else the connection is
// closed; a page's WebSocket is pinged when idle and closed when it does not answer. When the
// process runs out of file descriptors, accepting pauses for kAcceptRetry instead of retrying at
// once.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "web/http_access.h"
#include "web/page_files.h"

namespace vantorel::web {

class Bridge;

inline constexpr std::size_t kMaxPages = 8;
// HTTP connections and WebSockets together: a browser keeps about six per host, plus a WebSocket
// per page.
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::chrono::seconds kHttpIdle{30};
inline constexpr std::chrono::milliseconds kAcceptRetry{200};

// Binds and listens, so that a taken port fails before anything else starts.
boost::asio::ip::tcp::acceptor listen_at(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& at);

class WebServer {
 public:
  // Serves on an acceptor from listen_at().
  WebServer(boost::asio::ip::tcp::acceptor listening, AccessPolicy policy, const PageFiles& files, Bridge& bridge);
  ~WebServer();
  unsigned short port() const;
  void stop();

  // What every connection shares: the access policy, the page's files and the bridge.
  struct Shared;

 private:
  void accept();
  // After a failed accept (no file descriptor left, no memory): accept again after kAcceptRetry.
  void accept_later();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorel::web
