// vantorel-web: the cell in the browser. Starts a server on a scene (or connects to a running
// one), becomes its client and serves the page.
#include <signal.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "session/run_tool.h"
#include "web/bridge.h"
#include "web/http_access.h"
#include "web/page_files.h"
#include "web/web_options.h"
#include "web/web_server.h"

namespace {

using namespace vantorel;
using namespace vantorel::web;
namespace asio = boost::asio;

// Applies twice to a server started here: to the wait for its socket, and again to the client's
// connection.
constexpr Millis kServerStart{60'000};
constexpr Millis kReplyTimeout{30'000};
constexpr Millis kJoinTimeout{10'000};
// The grace given through the launch options; a regular exit passes a longer one to stop() in
// run().
constexpr Millis kServerStop{3'000};

// A server left behind by a failure gets some time to end by itself.
session::LaunchOptions server_launch() {
  session::LaunchOptions options;
  options.stop_grace = kServerStop;
  return options;
}

asio::ip::address address_of(const std::string& text) {
  // make_address() only parses numeric addresses and resolves no names, so this one name is mapped
  // by hand.
  if (text == "localhost") return asio::ip::make_address("127.0.0.1");
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(text, ec);
  if (ec) throw UsageError("--address expects an IP address, got '" + text + "'");
  return address;
}

// An IPv6 address needs brackets in a URL to keep its colons apart from the port's: "::1" becomes
// "[::1]".
std::string url_host(const std::string& address) { return address.find(':') != std::string::npos ? "[" + address + "]" : address; }

int run(const WebOptions& o) {
  const PageFiles files(o.page_dir.empty() ? std::filesystem::path(VANTOREL_WEB_PAGE_DIR) : o.page_dir);
  AccessPolicy policy;
  // An empty token switches check_access() to judging the Host header instead.
  if (!is_loopback(o.address)) policy.token = make_token();

  asio::io_context io;
  // Done before a server is started, so a bad --address is refused while there is no process to
  // clean up.
  asio::ip::tcp::acceptor listening = listen_at(io, {address_of(o.address), o.port});

  // Declared ahead of the bridge, which gets a plain pointer to it: locals are destroyed in
  // reverse order, so the launcher outlives the bridge.
  std::unique_ptr<session::ServerLauncher> server;
  // Output that arrives before the bridge exists is kept here and handed over once it does.
  std::vector<std::pair<Stream, std::string>> early_lines;
  std::filesystem::path socket = o.socket;
  if (!o.scene.empty()) {
    if (!std::filesystem::is_regular_file(o.scene)) throw UsageError("--scene: no scene file at '" + o.scene.string() + "'");
    server = std::make_unique<session::ServerLauncher>(
        o.server_binary.empty() ? std::filesystem::path(VANTOREL_SERVER_BINARY) : o.server_binary,
        session::server_arguments(o.viewport.width, o.viewport.height, o.scene, o.data_dir, o.tmp_dir),
        server_launch());
    std::cout << "vantorel-web: started the server (pid " << server->pid() << ")" << std::endl;
    socket = server->wait_for_socket(kServerStart, [&](Stream s, std::string line) {
      (s == Stream::out ? std::cout : std::cerr) << line << '\n';
      // Comes after the printing because the move empties the line.
      early_lines.emplace_back(s, std::move(line));
    });
  }
  // A server reached by its socket is already waiting for its client; one just started may still
  // be loading its scene.
  client::Client client = client::Client::connect(socket, {o.viewport, kReplyTimeout}, server ? kServerStart : kJoinTimeout);
  Bridge bridge(io, {o.viewport, o.jpeg_quality, kReplyTimeout, Millis(250)}, std::move(client), server.get());
  // Passed on before start(), in the order the lines came.
  for (auto& [s, line] : early_lines) bridge.note_line(s, std::move(line));
  bridge.start();
  WebServer web(std::move(listening), policy, files, bridge);

  // Takes the port from the web server and not from the options, since for port 0 the system picks
  // one.
  std::string url = "http://" + url_host(o.address) + ":" + std::to_string(web.port()) + "/";
  if (!policy.token.empty()) url += "?token=" + policy.token;
  std::cout << "vantorel-web: open " << url << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Runs inside io.run() on this thread, so the captured locals are still alive; io.stop() comes
  // last and lets run() return.
  signals.async_wait([&](boost::system::error_code, int) {
    bridge.close();
    web.stop();
    io.stop();
  });
  io.run();
  // Reached once the loop has ended. With a server joined by its socket the pointer is null, and
  // that server is left running.
  if (server) std::cout << "vantorel-web: " << server->stop(Millis(10'000)) << std::endl;
  return 0;
}

}  // namespace

// Ignoring SIGPIPE makes a write to a closed connection return an error instead of ending the
// process.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const session::Tool tool{"vantorel-web", web_usage_text(), false};
  return session::run_tool<WebOptions>(tool, argc, argv, parse_web_options, run);
}
