#include "web/web_options.h"

#include <unistd.h>

#include <charconv>
#include <cstddef>

namespace vantorel::web {
namespace {

int int_in(std::string_view text, std::string_view option, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " expects an integer from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got '" + std::string(text) + "'");
  }
  return value;
}

client::ImageSize size_of(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size expects WIDTHxHEIGHT, got '" + text + "'");
  return {int_in(std::string_view(text).substr(0, x), "--size width", 1, 16384),
          int_in(std::string_view(text).substr(x + 1), "--size height", 1, 16384)};
}

// vantorel-web-<uid> in the system's temporary directory ($TMPDIR when set, else /tmp).
std::filesystem::path default_tmp_dir() {
  std::error_code ec;
  const std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  if (ec) throw UsageError("the system's temporary directory is not usable (" + ec.message() + "); give --tmp-dir DIR");
  return system / ("vantorel-web-" + std::to_string(::getuid()));
}

const std::string& option_value(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

}  // namespace

WebOptions parse_web_options(const std::vector<std::string>& args) {
  WebOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--scene") {
      o.scene = option_value(args, i);
    } else if (arg == "--socket") {
      o.socket = option_value(args, i);
    } else if (arg == "--size") {
      o.viewport = size_of(option_value(args, i));
    } else if (arg == "--data") {
      o.data_dir = option_value(args, i);
    } else if (arg == "--tmp-dir") {
      o.tmp_dir = option_value(args, i);
    } else if (arg == "--server") {
      o.server_binary = option_value(args, i);
    } else if (arg == "--page") {
      o.page_dir = option_value(args, i);
    } else if (arg == "--address") {
      o.address = option_value(args, i);
      if (o.address.empty()) throw UsageError("--address needs an address, got ''");
    } else if (arg == "--port") {
      o.port = static_cast<unsigned short>(int_in(option_value(args, i), "--port", 0, 65535));
    } else if (arg == "--quality") {
      o.jpeg_quality = int_in(option_value(args, i), "--quality", 10, 100);
    } else {
      throw UsageError("unknown argument '" + arg + "' (see --help)");
    }
  }
  if (o.help) return o;
  if (o.scene.empty() == o.socket.empty()) throw UsageError("give either --scene FILE or --socket PATH");
  if (o.tmp_dir.empty()) o.tmp_dir = default_tmp_dir();
  return o;
}

std::string web_usage_text() {
  return R"(Usage: vantorel-web (--scene FILE | --socket PATH) [options]

Shows a vantorel server's cell in the browser: serves a page on http://127.0.0.1:8080/ and is the
server's one client. With --scene it starts the server on that scene file and shows the server's
output on the page; with --socket it connects to a server that is already waiting for its client.

  --scene FILE      start `vantorel` on this scene file
  --socket PATH     connect to a running server's socket instead
  --size WxH        the server's frame size (default 1024x768)
  --data DIR        the data directory for the started server (default data)
  --tmp-dir DIR     the started server's temporary directory (default vantorel-web-<uid> in
                    $TMPDIR, or in /tmp when TMPDIR is not set)
  --server PATH     the server binary (default: the one built beside this tool)
  --page DIR        the page's files (default: the source tree's tools/web/page)
  --address ADDR    listen on this address (default 127.0.0.1); any other than a loopback
                    address requires the token that is printed at start, in the URL
  --port N          listen on this port (default 8080; 0 picks a free one)
  --quality N       JPEG quality of the frames, 10 to 100 (default 85)
)";
}

}  // namespace vantorel::web
