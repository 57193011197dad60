#pragma once
// Helpers for running the example peers as processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/unix_stream.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vantorel::test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The command line of each peer serving on `socket`, with what it needs to start.
struct PeerLine {
  const char* binary;
  std::vector<std::string> args;
  std::string name() const { return fs::path(binary).filename().string(); }
};

inline std::vector<PeerLine> peer_lines(const fs::path& socket, const fs::path& out_dir) {
  return {{VANTOREL_CAMERA_SOURCE_BIN, {socket.string(), "--pattern", "4x3"}},
          {VANTOREL_CAPTURE_SINK_BIN, {socket.string(), out_dir.string()}},
          {VANTOREL_DETECT_BIN, {"--socket", socket.string()}}};
}

// Waits for the peer's line that it listens.
inline bool wait_listening(const Process& peer) {
  return peer.wait_stdout([](const std::string& out) { return out.find("istening on") != std::string::npos; }, 10s);
}

// Connects to `socket` and reads until the peer closes (or 10 s pass without a byte).
inline std::string read_reply(const fs::path& socket) {
  net::UnixStream stream = net::UnixStream::connect(socket, 5s);
  std::string reply;
  char chunk[1 << 16];
  for (;;) {
    const std::optional<std::size_t> n = stream.receive_some(chunk, sizeof chunk, 10s);
    if (!n || *n == 0) return reply;
    reply.append(chunk, *n);
  }
}

}  // namespace vantorel::test
