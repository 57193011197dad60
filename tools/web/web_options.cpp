/*
 * Turns the arguments of vantorel-web into a WebOptions and writes its usage text. One option
 * table serves both, so a new option is parsed and listed from a single entry. parse_web_options
 * copies the parsed values, then applies the rules the table does not express, such as scene
 * against socket and the default temporary directory.
 */
#include "web/web_options.h"

#include <unistd.h>

namespace vantorel::web {
namespace {

// Options with a fallback are read in parse_web_options without has(), so one that loses its
// fallback needs that check. The help texts repeat the fallbacks by hand, so change both together.
const session::OptionTable& web_table() {
  using session::Option;
  static const session::OptionTable table(
      {Option::flag("--help").alias("-h"),
       Option::text("--scene", "FILE").help("start `vantorel` on this scene file"),
       Option::text("--socket", "PATH").help("connect to a running server's socket instead"),
       Option::size("--size", "WxH", 1, 16384).fallback("1024x768").help("the server's frame size (default 1024x768)"),
       Option::text("--data", "DIR").fallback("data").help("the data directory for the started server (default data)"),
       Option::text("--tmp-dir", "DIR")
           .help("the started server's temporary directory (default vantorel-web-<uid> in\n"
                 "$TMPDIR, or in /tmp when TMPDIR is not set)"),
       Option::text("--server", "PATH").help("the server binary (default: the one built beside this tool)"),
       Option::text("--page", "DIR").help("the page's files (default: the source tree's tools/web/page)"),
       Option::text("--address", "ADDR")
           .fallback("127.0.0.1")
           .help("listen on this address (default 127.0.0.1); any other than a loopback\n"
                 "address requires the token that is printed at start, in the URL"),
       Option::whole("--port", "N", 0, 65535).fallback("8080").help("listen on this port (default 8080; 0 picks a free one)"),
       Option::whole("--quality", "N", 10, 100).fallback("85").help("JPEG quality of the frames, 10 to 100 (default 85)")},
      {.verb = "expects", .whole = "an integer", .size = "WIDTHxHEIGHT", .joiner = "got", .unknown = "unknown argument",
       .unknown_hint = " (see --help)"},
      {.option_prefix = "", .positional = false, .joined = false});
  return table;
}

// vantorel-web-<uid> in the system's temporary directory ($TMPDIR when set, else /tmp).
std::filesystem::path default_tmp_dir() {
  // The error_code overload lets a failure surface as a UsageError that names the way out, instead
  // of a filesystem exception.
  std::error_code ec;
  const std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  if (ec) throw UsageError("the system's temporary directory is not usable (" + ec.message() + "); give --tmp-dir DIR");
  // The user id keeps users who share /tmp apart: uid 1000 without TMPDIR gives
  // /tmp/vantorel-web-1000.
  return system / ("vantorel-web-" + std::to_string(::getuid()));
}

}  // namespace

WebOptions parse_web_options(const std::vector<std::string>& args) {
  const session::Arguments a = web_table().parse(args);
  WebOptions o;
  o.help = a.flag("--help");
  // Returns ahead of the checks below, so --help works without a scene or a socket.
  if (o.help) return o;
  if (a.has("--scene")) o.scene = a.text("--scene");
  if (a.has("--socket")) o.socket = a.text("--socket");
  const session::Size size = a.size("--size");
  o.viewport = {int(size.width), int(size.height)};
  o.data_dir = a.text("--data");
  if (a.has("--tmp-dir")) o.tmp_dir = a.text("--tmp-dir");
  if (a.has("--server")) o.server_binary = a.text("--server");
  if (a.has("--page")) o.page_dir = a.text("--page");
  o.address = a.text("--address");
  if (o.address.empty()) throw UsageError("--address needs an address, got ''");
  // The table's range of 0 to 65535 keeps this cast from losing anything.
  o.port = static_cast<unsigned short>(a.whole("--port"));
  o.jpeg_quality = int(a.whole("--quality"));
  // The two tests are equal when both are given and when neither is, so both cases are refused. An
  // empty value counts as not given.
  if (o.scene.empty() == o.socket.empty()) throw UsageError("give either --scene FILE or --socket PATH");
  if (o.tmp_dir.empty()) o.tmp_dir = default_tmp_dir();
  return o;
}

std::string web_usage_text() {
  return R"(Usage: vantorel-web (--scene FILE | --socket PATH) [options]

Shows a vantorel server's cell in the browser: serves a page on http://127.0.0.1:8080/ and is the
server's one client. With --scene it starts the server on that scene file and shows the server's
output on the page; with --socket it connects to a server that is already waiting for its client.

)" + web_table().rows("", 20);
}

}  // namespace vantorel::web
