#pragma once
// Following a running cell: frames requested one after another and written as PNG files.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include "client/client.h"

namespace vantorel::client {

struct WatchOptions {
  // A path ending in .png: that one file is replaced whole by each new frame (host/atomic_file.h),
  // for an image viewer. Any other path is a folder (made when missing) that the frames
  // go into as watch-0001.png, watch-0002.png, ...
  std::filesystem::path target;
  std::chrono::milliseconds every{100};  // the shortest time between two requests
  std::optional<int> frames;             // stop after this many; none: until the server ends
};

// Whether `target` names the one file to replace rather than a folder of numbered frames.
bool watch_replaces_one_file(const std::filesystem::path& target);

// Requests viewport frames until the count is reached, `stop` is set or the server ends (which
// ends the watch quietly). Answers the number of frames written.
int watch(Client& client, const WatchOptions& options, const volatile std::sig_atomic_t& stop);

}  // namespace vantorel::client
