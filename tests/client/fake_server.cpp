// A stand-in for the server, for testing the client and the harness without it. Same command
// line and socket naming; serves one client:
//   scene.rtt()                     -> width*height*4 bytes, byte i = i % 251
//   <...>['cam'].rtt()              -> colour and depth of a 4x3 camera: 2 * 48 bytes
//   a line holding "missing"        -> a trace on stderr, then the shutdown
//   <...>.properties()              -> {"kind": "Camera3D", "pixels_w": 4, "pixels_h": 3}, or
//                                      16384 x 16384 for an object named 'huge'
//   a line holding "endless"        -> one line without end: 'x' bytes until the client stops
//                                      reading (or 64 MiB have gone)
//   a line holding "get_"           -> {"line": <number of lines received so far>}
//   anything else                   -> nothing
// It exits 0 with "vantorel exit!" once the client closes, 1 when the width is no integer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "net/unique_fd.h"

namespace {

using vantorel::net::UniqueFd;

struct Args {
  int width = 0, height = 0;
  std::string socket_path;
};

int to_int(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("not an integer: '" + text + "'");
  }
  return value;
}

Args read_args(char** argv) {
  const std::string scene = argv[3];
  const std::string tmp = argv[5];
  std::filesystem::create_directories(tmp);
  return Args{to_int(argv[1]), to_int(argv[2]), tmp + "/" + scene.substr(scene.rfind('/') + 1) + ".sock"};
}

UniqueFd listen_on(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind " + path);
  std::cout << "Serving on " << path << std::endl;
  ::listen(fd.get(), 1);
  return fd;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The reply to one line; throws for lines that end the service.
std::string reply_to(const std::string& line, int line_number, const Args& args) {
  if (line == "scene.rtt()") return pattern(static_cast<std::size_t>(args.width) * args.height * 4);
  if (line.ends_with("['cam'].rtt()")) return pattern(4 * 3 * 4) + pattern(4 * 3 * 4);
  if (line.find("missing") != std::string::npos) throw std::runtime_error("no object named 'missing'");
  if (line.ends_with("['huge'].properties()")) {
    return "{\"kind\": \"Camera3D\", \"pixels_w\": 16384, \"pixels_h\": 16384}\n";
  }
  if (line.ends_with(".properties()")) {
    return "{\"kind\": \"Camera3D\", \"pixels_w\": 4, \"pixels_h\": 3}\n";
  }
  if (line.find("get_") != std::string::npos) return "{\"line\": " + std::to_string(line_number) + "}\n";
  return {};
}

void send_endless(int connection) {
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < (std::size_t(64) << 20); sent += chunk.size()) {
    if (::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
  }
}

void serve(int connection, const Args& args) {
  std::string buffer;
  int line_number = 0;
  char chunk[1024];
  for (ssize_t n; (n = ::recv(connection, chunk, sizeof chunk, 0)) > 0;) {
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      if (buffer.substr(0, end).find("endless") != std::string::npos) send_endless(connection);
      const std::string reply = reply_to(buffer.substr(0, end), ++line_number, args);
      buffer.erase(0, end + 1);
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cout << "Useage: program <width> <height> <scene_path> <data_dir> <tmp_dir>" << std::endl;
    return 0;
  }
  try {
    const Args args = read_args(argv);
    UniqueFd listener = listen_on(args.socket_path);
    UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
    try {
      serve(connection.get(), args);
    } catch (const std::exception& e) {
      std::cerr << "command failed: " << e.what() << std::endl;
    }
    std::filesystem::remove_all(argv[5]);
    std::cout << "vantorel exit!" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "start-up failed: " << e.what() << std::endl;
    return 1;
  }
}
