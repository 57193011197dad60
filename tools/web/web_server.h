#pragma once
// HTTP and WebSocket for the viewer (Boost.Beast): the page's own files on GET, and one
// WebSocket per open page on /ws, each handed to the bridge. Every request passes the access
// check first; a request that does not parse gets 400, an unknown path 404.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "web/http_access.h"
#include "web/page_files.h"

namespace vantorel::web {

class Bridge;

inline constexpr std::size_t kMaxPages = 8;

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

  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorel::web
