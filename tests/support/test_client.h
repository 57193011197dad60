#pragma once
// The client side of a test: protocol-aware calls with checks that the line answers what the
// test expects, plus the raw connection for byte-level checks (split lines, pipelined lines).
#include <filesystem>
#include <string>
#include <string_view>

#include "client/client.h"
#include "support/server_process.h"

namespace vantorel::test {

class Client {
 public:
  // Waits for the server's "Serving on" line and connects with the server's viewport size.
  explicit Client(ServerProcess& server, Millis reply_timeout = Millis(60'000));
  Client(const std::filesystem::path& socket_path, client::ImageSize viewport, Millis reply_timeout = Millis(60'000));

  client::Reply call(std::string_view line) { return session_.call(line); }
  // Into `reply`, reusing its buffers' storage.
  void call(std::string_view line, client::Reply& reply) { session_.call(line, reply); }
  // Each throws std::logic_error when the line answers something else.
  Value json(std::string_view line);
  std::string frame(std::string_view line);  // a viewport frame: width x height x 4 bytes
  void command(std::string_view line);       // a call that answers nothing

  client::Connection& connection() { return session_.connection(); }
  client::Client& session() { return session_; }
  // True once the server has closed the connection (it ended its service).
  bool wait_closed(Millis timeout) { return connection().wait_closed(timeout); }
  void close() { connection().close(); }

 private:
  client::Reply call_expecting(std::string_view line, client::ReplyKind expected);

  client::Client session_;
};

}  // namespace vantorel::test
