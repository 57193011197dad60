#pragma once
// The viewer's session on the server's command channel: it is the server's one client. When a
// call finds the connection gone the session ends, once, and every later call is refused.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/client.h"

namespace vantorel::web {

// A call on a session that has ended (or ended during the call).
class SessionEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServerChannel {
 public:
  using Lost = std::function<void(const std::string& why)>;

  // `lost` is told why, once, when a call finds the connection gone.
  ServerChannel(client::Client client, Lost lost) : client_(std::move(client)), lost_(std::move(lost)) {}

  // Sends a call line and reads its reply; throws SessionEnded when the session has ended.
  client::Reply call(const std::string& line);
  // The same into `reply`, whose buffers' storage is reused from call to call.
  void call(const std::string& line, client::Reply& reply);

  bool open() const { return client_.has_value(); }
  // Ends the session from this side: the server sees its client go.
  void close() { client_.reset(); }

 private:
  client::Client& client();
  [[noreturn]] void lose(const client::ConnectionError& e);

  std::optional<client::Client> client_;
  Lost lost_;
};

}  // namespace vantorel::web
