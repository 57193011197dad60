/*
 * Sends one call line at a time and reads precisely the reply its call implies. The line is parsed
 * locally to learn the kind of reply, and the kind decides whether a JSON line, raw pixel buffers
 * or nothing is read. Sizes of raw buffers are settled before the line goes out, for a capture by
 * an extra properties() exchange. A wrong size would leave bytes that the next call takes for its
 * own reply.
 */
#include "client/client.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "value/json.h"

namespace vantorel::client {
namespace {

// Removes a single trailing line feed, then refuses any other. A line feed inside would make the
// server see two lines while the client reads one reply; "a\n" passes as "a", but "a\n\n" throws.
std::string_view without_line_feed(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) {
    throw std::invalid_argument("a call line must not hold a line feed: '" + std::string(line) + "'");
  }
  return line;
}

std::optional<Call> try_parse(std::string_view line) {
  try {
    return parse_call_line(line);
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

// A side of a camera's image as its record gives it; throws ConnectionError naming a value that
// no capture has, before anything is allocated for it.
int whole_pixels(const Record& camera, std::string_view key) {
  const Value* v = camera.find(key);
  const double n = v && v->is_number() ? v->as_number() : 0;
  // The negated form also turns away NaN, which fails every comparison. A missing or non-numeric
  // value became 0 above and fails the lower bound; 512.5 fails the floor test.
  if (!(n >= 1 && n <= kMaxCaptureSide && n == std::floor(n))) {
    throw ConnectionError("the camera's record gives " + std::string(key) + " = " + (v ? to_json(*v, JsonStyle::Reply) : std::string("nothing")) +
                          "; a capture has 1 to " + std::to_string(kMaxCaptureSide) + " pixels a side");
  }
  return static_cast<int>(n);
}

// Runs `exchange`, adding the call line to the message of a connection failure (keeping its type).
template <class Exchange>
auto naming_line(std::string_view line, Exchange&& exchange) {
  const auto message = [&](const std::exception& e) {
    return std::string(e.what()) + " (call: " + std::string(line) + ")";
  };
  try {
    // The derived types are caught before ConnectionError; with the base first, a timeout would
    // leave here as a plain ConnectionError and callers could not tell it apart.
    return exchange();
  } catch (const ReplyTimeout& e) {
    throw ReplyTimeout(message(e));
  } catch (const ReplyTooLarge& e) {
    throw ReplyTooLarge(message(e));
  } catch (const ConnectionClosed& e) {
    throw ConnectionClosed(message(e));
  } catch (const ConnectionError& e) {
    throw ConnectionError(message(e));
  }
}

}  // namespace

Client Client::connect(const std::filesystem::path& socket_path, ClientOptions options, Millis connect_timeout) {
  return Client(Connection::connect(socket_path, connect_timeout), options);
}

Reply Client::call(std::string_view line) {
  Reply reply;
  call(line, reply);
  return reply;
}

void Client::call(std::string_view line, Reply& reply) {
  line = without_line_feed(line);
  const std::optional<Call> parsed = try_parse(line);
  if (!parsed) {
    connection_.send_line(line);  // the server reports and drops it
    // No reply is awaited for a line that does not parse, so the caller's reply is reset;
    // otherwise it would still show the previous call's data.
    reply = Reply{};
    return;
  }
  // For a capture this wraps the inner naming_line around properties(), so a connection failure
  // there names both lines, the inner one first.
  naming_line(line, [&] { exchange(line, *parsed, reply); });
}

void Client::exchange(std::string_view line, const Call& call, Reply& reply) {
  reply.kind = reply_kind(call);
  reply.json = Value();
  // Must come before send_line: for a capture it runs its own exchange on the same connection, and
  // with the rtt() line sent first, pixels would arrive where the properties are expected.
  const auto [buffer_count, image] = raw_shape(reply.kind, call);
  reply.image = image;
  // Resizing to the same count keeps the strings and their storage for the next frame. A count of
  // 0 drops them, so a JSON call between two frames gives that storage up.
  reply.buffers.resize(static_cast<std::size_t>(buffer_count));
  connection_.send_line(line);
  if (reply.kind == ReplyKind::json_line) reply.json = connection_.read_json(options_.reply_timeout, options_.max_reply_line);
  for (std::string& buffer : reply.buffers) connection_.read_exact_into(buffer, image.rgba_bytes(), options_.reply_timeout);
}

std::pair<int, ImageSize> Client::raw_shape(ReplyKind kind, const Call& call) {
  // The frame's size comes from the options, not from the server, so the two must agree for the
  // right number of bytes to be read.
  if (kind == ReplyKind::viewport_frame) return {1, options_.viewport};
  if (kind == ReplyKind::object_capture) return capture_shape(call);
  return {0, ImageSize{0, 0}};
}

// A simulated camera answers colour, then depth, each 4 bytes per pixel. A real camera's rtt()
// shows a frame and answers nothing; other kinds have no rtt().
std::pair<int, ImageSize> Client::capture_shape(const Call& call) {
  const std::string properties_line = target_text(call) + ".properties()";
  const Value properties = naming_line(properties_line, [&] {
    connection_.send_line(properties_line);
    return connection_.read_json(options_.reply_timeout, options_.max_reply_line);
  });
  if (!properties.is_record()) throw ConnectionError("the reply to " + properties_line + " is not a record");
  const Record& record = properties.as_record();
  // With no buffers to expect, exchange still sends the rtt() line but reads nothing after it.
  if (!(record.get("kind", Value()) == Value("Camera3D"))) return {0, ImageSize{0, 0}};
  const ImageSize size{whole_pixels(record, "pixels_w"), whole_pixels(record, "pixels_h")};
  // The side limits alone would admit 16384x16384, which is 2^28 pixels and 16 times this bound.
  // 4096x4096 is exactly 2^24 and passes. The product is taken in 64 bits.
  if (std::int64_t(size.width) * size.height > kMaxCapturePixels) {
    throw ReplyTooLarge("a capture of " + std::to_string(size.width) + "x" + std::to_string(size.height) + " pixels is more than the " +
                        std::to_string(kMaxCapturePixels) + " pixels a camera sends");
  }
  return {2, size};
}

}  // namespace vantorel::client
