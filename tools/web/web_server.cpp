/*
 * Accepts connections, serves the page's files over HTTP and turns upgrade requests on /ws into
 * WebSockets tied to the bridge. WebServer makes an HttpSession per connection; on an upgrade the
 * session hands its socket and its connection slot to a PageSocket and ends. Sessions and sockets
 * keep themselves alive through the shared_ptr captured in their pending handlers. The state they
 * share has no locks, so the handlers must not run in parallel.
 */
#include "web/web_server.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

#include "web/bridge.h"
#include "web/page_link.h"

namespace vantorel::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Held by shared_ptr, so it lasts as long as the last connection. The files and the bridge are
// only referenced and must outlive every connection.
struct WebServer::Shared {
  AccessPolicy policy;
  const PageFiles& files;
  Bridge& bridge;
  std::size_t connections = 0;  // open HTTP connections and WebSockets
};

namespace {

// A page that reads nothing any more is let go once this much waits for it (a first message
// always goes, however large).
constexpr std::size_t kMaxQueued = 256;
// 256 MiB.
constexpr std::size_t kMaxQueuedBytes = std::size_t(256) << 20;

// Counts one open connection for as long as it lives.
class ConnectionSlot {
 public:
  // HttpSession passes its slot on to PageSocket, so an upgraded connection is still counted once,
  // until the PageSocket is destroyed.
  explicit ConnectionSlot(std::shared_ptr<WebServer::Shared> shared) : shared_(std::move(shared)) { ++shared_->connections; }
  ~ConnectionSlot() { --shared_->connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<WebServer::Shared> shared_;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Only characters a host name, an address and a port use, so the text can go into a header.
bool plain_host(std::string_view host) {
  for (char c : host) {
    // The cast matters: isalnum is undefined for the negative values a plain char can hold.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']')) return false;
  }
  return !host.empty();
}

Response plain(http::status status, std::string text, unsigned version) {
  Response r{status, version};
  r.set(http::field::server, "vantorel-web");
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.set(http::field::cache_control, "no-store");
  r.body() = std::move(text) + "\n";
  // Makes respond() close the connection after this answer.
  r.keep_alive(false);
  r.prepare_payload();
  return r;
}

// The bridge gets a plain reference to this object, so detach() has to run before the last handler
// lets go of it; gone() sees to that.
class PageSocket : public PageLink, public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(tcp::socket socket, Bridge& bridge, std::unique_ptr<ConnectionSlot> slot)
      : ws_(std::move(socket)), bridge_(bridge), slot_(std::move(slot)) {}

  void run(Request request) {
    // Sets a deadline for the handshake and the pings for an idle page. It replaces the stream's
    // own timer, which HttpSession switches off before the handover.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A longer message fails the read, which ends the socket through gone().
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      // Not attached yet, so there is nothing to detach; the object goes with this handler.
      if (ec) return;
      self->attached_ = true;
      self->bridge_.attach(*self);
      self->read();
    });
  }

  void send_text(std::string text) override { enqueue(false, std::make_shared<const std::string>(std::move(text))); }
  void send_binary(std::shared_ptr<const std::string> bytes) override { enqueue(true, std::move(bytes)); }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->gone();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      // async_read appends to the buffer, so without this the next message would arrive glued to
      // this one.
      self->buffer_.consume(self->buffer_.size());
      // Binary messages are dropped.
      if (self->ws_.got_text()) self->bridge_.on_message(*self, text);
      // on_message() may have queued an answer that overflowed the queue and set closed_.
      if (!self->closed_) self->read();
    });
  }

  // Sends at once when nothing is waiting, else queues. With 200 MiB waiting, a message of 60 MiB
  // would make 260 and closes the page, while one of 300 MiB still goes out if the queue is empty.
  void enqueue(bool binary, std::shared_ptr<const std::string> bytes) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueued || (!queue_.empty() && queued_bytes_ + bytes->size() > kMaxQueuedBytes)) {
      // A page that reads nothing any more: let it go, outside the bridge's own loop over pages.
      // The queue stays as it is: its first message may be in the middle of being written.
      closed_ = true;
      asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->gone();
        beast::get_lowest_layer(self->ws_).close();
      });
      return;
    }
    queued_bytes_ += bytes->size();
    queue_.emplace_back(binary, std::move(bytes));
    // The message being written stays in the queue, so a size of 1 means that no write is running.
    // A WebSocket stream allows only one async_write at a time.
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    const auto& [binary, bytes] = queue_.front();
    ws_.binary(binary);
    // The buffer points into the string without copying it; the queue entry owns it until the
    // handler pops it.
    ws_.async_write(asio::buffer(*bytes), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->gone();
      self->queued_bytes_ -= self->queue_.front().second->size();
      self->queue_.pop_front();
      if (!self->closed_ && !self->queue_.empty()) self->write_next();
    });
  }

  // Can be reached from a failed read, a failed write and the overflow path; attached_ makes sure
  // the bridge is told once.
  void gone() {
    closed_ = true;
    if (attached_) bridge_.detach(*this);
    attached_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  Bridge& bridge_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<bool, std::shared_ptr<const std::string>>> queue_;
  std::size_t queued_bytes_ = 0;
  bool attached_ = false;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Relies on the members' order: shared_ copies the pointer before slot_ moves it away.
  HttpSession(tcp::socket socket, std::shared_ptr<WebServer::Shared> shared)
      : stream_(std::move(socket)), shared_(shared), slot_(std::make_unique<ConnectionSlot>(std::move(shared))) {}

  void read() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(16 * 1024);
    stream_.expires_after(kHttpIdle);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    // Parse errors share one category, whichever error is used to look it up. They get an answer
    // in HTTP/1.1 (11), since the request's own version may not have been read; timeouts and
    // network errors get none.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return respond(plain(http::status::bad_request, "bad request: " + ec.message(), 11));
    }
    if (ec) return;
    Request request = parser_->release();
    const auto header = [&](http::field f) {
      const auto it = request.find(f);
      return it == request.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
    };
    // This view and those from header() point into request, so they must not be used once it is
    // moved.
    const std::string_view target(request.target().data(), request.target().size());
    const bool upgrade = websocket::is_upgrade(request);
    const Access access = check_access(shared_->policy, {target, header(http::field::host), header(http::field::cookie),
                                                         header(http::field::origin), upgrade});
    if (access != Access::allowed) {
      return respond(plain(http::status::forbidden, std::string(to_string(access)), request.version()));
    }
    const std::string_view path = path_of(target);
    if (upgrade) {
      if (path != "/ws") return respond(plain(http::status::not_found, "no WebSocket at " + std::string(path), request.version()));
      if (shared_->bridge.pages() >= kMaxPages) {
        return respond(plain(http::status::service_unavailable, "too many open pages (" + std::to_string(kMaxPages) + ")", request.version()));
      }
      stream_.expires_never();
      return std::make_shared<PageSocket>(stream_.release_socket(), shared_->bridge, std::move(slot_))->run(std::move(request));
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return respond(plain(http::status::method_not_allowed, "only GET and HEAD are served", request.version()));
    }
    const PageFile* file = shared_->files.find(path);
    if (!file) return respond(plain(http::status::not_found, "not found: " + std::string(path), request.version()));
    Response r{http::status::ok, request.version()};
    r.set(http::field::server, "vantorel-web");
    r.set(http::field::content_type, file->content_type);
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("X-Frame-Options", "DENY");
    r.set("Referrer-Policy", "no-referrer");
    const std::string_view host = header(http::field::host);
    std::string connect = "'self'";
    if (plain_host(host)) connect += " ws://" + std::string(host);
    r.set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; connect-src " + connect + "; frame-ancestors 'none'");
    if (!shared_->policy.token.empty()) {
      r.set(http::field::set_cookie, std::string(kTokenCookie) + "=" + shared_->policy.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (request.method() == http::verb::get) r.body() = file->body;
    r.prepare_payload();
    // Must follow prepare_payload(), which sets the length to 0 for the empty body; HEAD has to
    // report the length GET would send.
    if (request.method() == http::verb::head) r.content_length(file->body.size());
    r.keep_alive(request.keep_alive());
    respond(std::move(r));
  }

  void respond(Response response) {
    // async_write keeps only a reference to the message, so the handler holds it until the write
    // is done.
    auto r = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kHttpIdle);
    http::async_write(stream_, *r, [self = shared_from_this(), r](beast::error_code ec, std::size_t) {
      if (ec || !r->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    // Shuts only the sending side, so the peer can still read the answer; the socket closes when
    // the session is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<WebServer::Shared> shared_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

tcp::acceptor listen_at(asio::io_context& io, const tcp::endpoint& at) {
  tcp::acceptor acceptor(io);
  acceptor.open(at.protocol());
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(at);
  acceptor.listen();
  return acceptor;
}

WebServer::WebServer(tcp::acceptor listening, AccessPolicy policy, const PageFiles& files, Bridge& bridge)
    : acceptor_(std::move(listening)),
      retry_(acceptor_.get_executor()),
      shared_(std::make_shared<Shared>(Shared{std::move(policy), files, bridge})) {
  // Read back from the acceptor, so a requested port 0 becomes the port actually picked. Set
  // before accept(), so no request is checked against the old values.
  shared_->policy.port = port();
  shared_->policy.address = acceptor_.local_endpoint().address().to_string();
  accept();
}

WebServer::~WebServer() = default;

unsigned short WebServer::port() const { return acceptor_.local_endpoint().port(); }

// Ends accepting only; open connections carry on. Closing the acceptor completes the pending
// accept with operation_aborted, which ends the loop.
void WebServer::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

void WebServer::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    // The connection that could not be accepted stays pending, so accepting again at once would
    // fail again at once for as long as the descriptors are taken.
    if (ec) return accept_later();
    if (shared_->connections >= kMaxConnections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<HttpSession>(std::move(socket), shared_)->read();
    }
    accept();
  });
}

void WebServer::accept_later() {
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([this](beast::error_code ec) {
    // The timer may have fired just before stop() cancelled it, so ec alone does not show that the
    // acceptor is still open.
    if (!ec && acceptor_.is_open()) accept();
  });
}

}  // namespace vantorel::web
