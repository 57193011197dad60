/*
 * Requests scene.rtt() in a loop and writes each frame, either to the next numbered file in a
 * folder or over one .png file. The target is classified and checked once, before the first
 * request; the loop then ends on stop, on the frame count or on a closed connection.
 */
#include "client/watch.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/png_file.h"
#include "host/atomic_file.h"

namespace vantorel::client {
namespace {

std::filesystem::path numbered(const std::filesystem::path& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "watch-%04d.png", n);
  return dir / name;
}

// The PNG is encoded in full in memory before the file is touched, so a failing encode leaves the
// previous frame in place.
void replace_with_frame(const std::filesystem::path& file, const Reply& frame) {
  host::replace_file(file.string(), rgba_png_bytes(frame.buffers.at(0), frame.image, file.string()));
}

}  // namespace

// An existing folder counts as a folder even when its name ends in .png.
bool watch_replaces_one_file(const std::filesystem::path& target) {
  return !std::filesystem::is_directory(target) && target.extension() == ".png";
}

int watch(Client& client, const WatchOptions& options, const volatile std::sig_atomic_t& stop) {
  const bool numbering = !watch_replaces_one_file(options.target);
  if (numbering && std::filesystem::exists(options.target) && !std::filesystem::is_directory(options.target))
    throw std::runtime_error("--watch " + options.target.string() +
                             " is a file: name a folder for numbered frames, or a .png file to replace");
  if (numbering) std::filesystem::create_directories(options.target);
  int written = 0;
  Reply frame;  // one for all frames, so that its storage is reused
  while (!stop && (!options.frames || written < *options.frames)) {
    const auto started = std::chrono::steady_clock::now();
    try {
      client.call("scene.rtt()", frame);
    } catch (const ConnectionClosed&) {
      break;
    }
    ++written;
    if (numbering)
      write_rgba_png(numbered(options.target, written), frame.buffers.at(0), frame.image);
    else
      replace_with_frame(options.target, frame);
    // Time is counted from before the request: with 100 ms set, a frame that took 30 ms is
    // followed by a sleep of 70, and one that took 130 by none.
    std::this_thread::sleep_until(started + options.every);
  }
  return written;
}

}  // namespace vantorel::client
