/*
 * Fetches one capture from a simulated camera and broadcasts it to the pages. The object list is
 * refreshed first and the camera's kind and size are checked against it, so a wrong request is
 * refused before an image is fetched.
 */
#include "web/camera_capture.h"

#include <stdexcept>

#include "web/depth_colours.h"
#include "web/page_commands.h"

namespace vantorel::web {
namespace {

constexpr std::size_t kMaxCapturePixels = 4096 * 4096;

}  // namespace

void CameraCapture::capture(const std::string& camera) {
  objects_.refresh();
  const Record& record = objects_.record(camera);
  if (record.get("kind", Value()) != Value("Camera3D"))
    throw std::invalid_argument(literal(Value(camera)) + " is not a simulated camera (Camera3D)");
  const double pixels = record.get("pixels_w", Value(0)).as_number() * record.get("pixels_h", Value(0)).as_number();
  // The limit is on the product, 16777216, not on each side: 8192 x 2048 passes and 4097 x 4096
  // does not. A missing size counts as 0, and the negated test refuses that and NaN too.
  if (!(pixels > 0 && pixels <= double(kMaxCapturePixels)))
    throw std::invalid_argument(literal(Value(camera)) + " has " + std::to_string(pixels) + " pixels; the viewer shows at most 4096 x 4096");
  const client::Reply reply = channel_.call(object_path(camera) + ".rtt()");
  const double arrived = epoch_ms();
  if (reply.buffers.size() != 2) throw std::runtime_error("the camera " + literal(Value(camera)) + " sent no capture");
  const int w = reply.image.width, h = reply.image.height;
  Value m = page_message("capture");
  m.as_record().set("name", Value(camera));
  m.as_record().set("width", Value(w));
  m.as_record().set("height", Value(h));
  pages_.broadcast(m);
  const auto colour = frames_.encode(FrameKind::capture_colour, arrived, reply.buffers[0], w, h);
  const auto depth = frames_.encode(FrameKind::capture_depth, arrived, depth_colour_map(reply.buffers[1]), w, h);
  pages_.broadcast_binary(colour);
  pages_.broadcast_binary(depth);
}

}  // namespace vantorel::web
