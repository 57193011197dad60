/*
 * Moves bytes over one socket and cuts them into replies: lines, JSON values or raw blocks of a
 * known size. Receiving goes through receive_into, which notes the end of the stream in
 * peer_closed_. Line reads collect in buffer_; raw reads empty buffer_ first and then receive
 * straight into the caller's string. Bytes are taken in order of arrival, so replies must be read
 * in the order their lines were sent.
 */
#include "client/connection.h"

#include <algorithm>
#include <chrono>

#include "value/json.h"

namespace vantorel::client {
namespace {

std::string preview(std::string_view bytes) {
  constexpr std::size_t kMax = 80;
  return std::string(bytes.substr(0, kMax)) + (bytes.size() > kMax ? "..." : "");
}

}  // namespace

Connection Connection::connect(const std::filesystem::path& socket_path, Millis timeout) {
  try {
    return Connection(net::UnixStream::connect(socket_path, timeout));
  } catch (const net::PeerError& e) {
    throw ConnectionError(e.what());
  }
}

void Connection::send(std::string_view bytes) {
  if (!stream_.is_open()) throw ConnectionError("cannot send '" + preview(bytes) + "': the connection is closed");
  try {
    stream_.send_all(bytes, kSendStall);
  } catch (const net::PeerClosed&) {
    // From here on receive_into answers 0 without touching the socket, so later reads get only
    // what is already in buffer_.
    peer_closed_ = true;
    throw ConnectionClosed("the server closed the connection; could not send '" + preview(bytes) + "'");
  } catch (const net::PeerError& e) {
    throw ConnectionError("cannot send '" + preview(bytes) + "': " + e.what());
  }
}

void Connection::send_line(std::string_view line) {
  // Line and line feed are joined first so that they go out in one send.
  std::string bytes(line);
  bytes += '\n';
  send(bytes);
}

// The three outcomes differ: no value means the wait ran out, 0 means the server has closed, and a
// larger number is the bytes stored. Since 0 is taken as the end, callers must pass a capacity
// above 0.
std::optional<std::size_t> Connection::receive_into(char* destination, std::size_t capacity, Millis wait) {
  if (peer_closed_) return 0;
  if (!stream_.is_open()) throw ConnectionError("cannot receive: the connection is closed");
  std::optional<std::size_t> n;
  try {
    n = stream_.receive_some(destination, capacity, wait);
  } catch (const net::PeerError& e) {
    throw ConnectionError(std::string("cannot receive from the server: ") + e.what());
  }
  if (n && *n == 0) peer_closed_ = true;
  return n;
}

bool Connection::receive_some(Millis wait) {
  char chunk[kReceiveChunk];
  const std::optional<std::size_t> n = receive_into(chunk, sizeof chunk, wait);
  if (n) buffer_.append(chunk, *n);
  // Also true when the server has closed and nothing was appended, so a caller that loops must
  // check peer_closed_ as well.
  return n.has_value();
}

void Connection::throw_short(Millis timeout, std::string_view waiting_for, std::size_t got) const {
  const std::string arrived = "; " + std::to_string(got) + " bytes arrived";
  if (peer_closed_) {
    throw ConnectionClosed("the server closed the connection while the client waited for " + std::string(waiting_for) +
                           arrived);
  }
  throw ReplyTimeout("no " + std::string(waiting_for) + " within " + std::to_string(timeout.count()) + " ms" + arrived);
}

void Connection::throw_too_large(std::string_view what, std::size_t limit, std::size_t got) {
  throw ReplyTooLarge(std::string(what) + " is longer than the " + std::to_string(limit) +
                      " bytes a client reads for one reply (" + std::to_string(got) + " bytes)");
}

std::string Connection::read_line(Millis timeout, std::size_t max_bytes) {
  std::size_t scanned = 0;
  for (;;) {
    // Searching resumes where the last pass stopped, so a long line that arrives in many chunks is
    // not scanned from its start each time.
    const std::size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      // A line of exactly max_bytes is still accepted, as the line feed is not counted.
      if (end > max_bytes) throw_too_large("the reply line", max_bytes, end);
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (buffer_.size() > max_bytes) throw_too_large("the reply line", max_bytes, buffer_.size());
    scanned = buffer_.size();
    // Without the peer_closed_ test the loop would never end after a close, since receive_some
    // keeps returning true. Bytes of an unfinished line stay in buffer_ when this throws.
    if (!receive_some(timeout) || peer_closed_) throw_short(timeout, "complete reply line", buffer_.size());
  }
}

Value Connection::read_json(Millis timeout, std::size_t max_bytes) {
  const std::string line = read_line(timeout, max_bytes);
  try {
    return parse_json(line);
  } catch (const JsonError& e) {
    throw ConnectionError("the reply '" + preview(line) + "' is not JSON (" + e.what() + ")");
  }
}

std::string Connection::read_exact(std::size_t size, Millis timeout) {
  std::string bytes;
  read_exact_into(bytes, size, timeout);
  return bytes;
}

void Connection::read_exact_into(std::string& bytes, std::size_t size, Millis timeout) {
  // Checked before the resize, so an excessive size allocates nothing.
  if (size > kMaxRawReply) throw_too_large("a raw reply of " + std::to_string(size) + " bytes", kMaxRawReply, size);
  bytes.resize(size);
  // Bytes left over from an earlier read come first. With 30 buffered and a size of 100, 30 are
  // copied and at most 70 more are received, so the start of the next reply is never taken. If a
  // later receive fails, the copied bytes are already gone from buffer_.
  std::size_t got = std::min(size, buffer_.size());
  buffer_.copy(bytes.data(), got);
  buffer_.erase(0, got);
  while (got < size) {
    const std::optional<std::size_t> n = receive_into(bytes.data() + got, size - got, timeout);
    if (!n || *n == 0) throw_short(timeout, "raw reply of " + std::to_string(size) + " bytes", got);
    got += *n;
  }
}

std::string Connection::read_available(Millis wait) {
  // Waits only when nothing is buffered; the loop below then collects what is already there, with
  // no further wait.
  if (buffer_.empty()) receive_some(wait);
  while (!peer_closed_ && buffer_.size() < kMaxAvailable && receive_some(Millis(0))) {
  }
  // The last receive can carry the buffer past kMaxAvailable by almost one chunk, so the result is
  // cut and the rest stays for the next read.
  const std::size_t n = std::min(buffer_.size(), kMaxAvailable);
  std::string bytes = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return bytes;
}

bool Connection::wait_closed(Millis timeout) {
  // One deadline covers the whole wait, so bytes that keep arriving do not extend it as they do in
  // read_line.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (bool first = true; !peer_closed_; first = false) {
    if (buffer_.size() > kMaxReplyLine) throw_too_large("what arrived while waiting for the end", kMaxReplyLine, buffer_.size());
    const auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
    // The first pass runs even with a timeout of 0, so a close that is already pending is still
    // noticed.
    if (!first && left.count() <= 0) return false;
    if (!receive_some(std::max(left, Millis(0)))) return false;
  }
  return true;
}

}  // namespace vantorel::client
