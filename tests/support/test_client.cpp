/*
 * Wraps a protocol session so that a test states which kind of answer it expects from a line.
 * json, frame and command all go through call_expecting, which compares the kind the line should
 * answer with the wanted one and then makes the call.
 */
#include "support/test_client.h"

#include <stdexcept>

namespace vantorel::test {
namespace {

constexpr Millis kConnectTimeout{10'000};

}  // namespace

Client::Client(ServerProcess& server, Millis reply_timeout)
    : Client(server.wait_serving(), server.viewport(), reply_timeout) {}

Client::Client(const std::filesystem::path& socket_path, client::ImageSize viewport, Millis reply_timeout)
    : session_(client::Client::connect(socket_path, {viewport, reply_timeout}, kConnectTimeout)) {}

client::Reply Client::call_expecting(std::string_view line, client::ReplyKind expected) {
  // The kind is worked out from the line alone, so a mismatch throws before anything is sent and
  // the session stays in step.
  const client::ReplyKind kind = client::reply_kind(line);
  if (kind != expected) {
    throw std::logic_error("'" + std::string(line) + "' answers " + client::to_string(kind) + ", not " +
                           client::to_string(expected));
  }
  return session_.call(line);
}

Value Client::json(std::string_view line) { return call_expecting(line, client::ReplyKind::json_line).json; }

std::string Client::frame(std::string_view line) {
  return std::move(call_expecting(line, client::ReplyKind::viewport_frame).buffers.at(0));
}

void Client::command(std::string_view line) { call_expecting(line, client::ReplyKind::nothing); }

}  // namespace vantorel::test
