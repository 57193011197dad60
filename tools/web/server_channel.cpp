/*
 * Passes call lines to the one client and turns its ConnectionError into SessionEnded; any other
 * exception goes through and leaves the session open.
 */
#include "web/server_channel.h"

namespace vantorel::web {

client::Reply ServerChannel::call(const std::string& line) {
  try {
    return client().call(line);
  } catch (const client::ConnectionError& e) {
    lose(e);
  }
}

void ServerChannel::call(const std::string& line, client::Reply& reply) {
  try {
    client().call(line, reply);
  } catch (const client::ConnectionError& e) {
    lose(e);
  }
}

client::Client& ServerChannel::client() {
  if (!client_) throw SessionEnded("the server has ended");
  return *client_;
}

void ServerChannel::lose(const client::ConnectionError& e) {
  const std::string why = e.what();
  // Reset before lost_ runs, so the handler already finds open() false.
  client_.reset();
  lost_(why);
  throw SessionEnded("the server has ended (" + why + ")");
}

}  // namespace vantorel::web
