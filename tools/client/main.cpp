// vantorel-client: sends call lines to a vantorel server and shows the replies.
#include <unistd.h>

#include <csignal>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "client/cli_options.h"
#include "client/client.h"
#include "client/reply_printer.h"
#include "session/run_tool.h"

namespace {

using namespace vantorel::client;

// Connects to a server and works through what the options ask for over one Client and one
// ReplyPrinter: the given lines, then a stepped run, then a watch, or lines from standard input
// when none of these is given. Call lines from either source go through run_line. The SIGINT
// handler only sets this flag, which the stepped run and the watch poll to end in good order.
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// A local parse made only for the warning; run_line sends the line whether it parses or not.
void warn_if_dropped(const std::string& line) {
  try {
    vantorel::parse_call_line(line);
  } catch (const vantorel::ParseError& e) {
    std::cerr << "warning: the server drops this line, it is not a call: " << e.what() << '\n';
  }
}

// A call that answers nothing may still have ended the service (an unknown name, a failing
// operation); a short look at the connection tells the user at once instead of at the next line.
void check_quiet_connection(Connection& connection, const std::string& line) {
  if (connection.wait_closed(Millis(50))) {
    throw ConnectionClosed("the server closed the connection after '" + line + "'");
  }
  // Raw replies have no length or terminator, so bytes left here would be read as the start of the
  // next reply.
  if (const std::string stray = connection.read_available(Millis(0)); !stray.empty()) {
    std::cerr << "warning: " << stray.size() << " unexpected bytes after '" << line << "' (discarded)\n";
  }
}

void run_line(Client& client, ReplyPrinter& printer, const std::string& line) {
  warn_if_dropped(line);
  const Reply reply = client.call(line);
  printer.print(reply);
  if (reply.kind == ReplyKind::nothing) check_quiet_connection(client.connection(), line);
}

void run_interactive(Client& client, ReplyPrinter& printer) {
  const bool prompt = ::isatty(STDIN_FILENO) != 0;
  std::string line;
  for (;;) {
    if (prompt) std::cout << "> " << std::flush;
    if (!std::getline(std::cin, line)) break;
    // Skips blank lines, among them a lone carriage return from input with CRLF line ends.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    run_line(client, printer, line);
  }
}

// Prints one progress line per simulated second; answers whether the run finished.
bool run_stepped(Client& client, const vantorel::session::SteppedRunOptions& options) {
  std::signal(SIGINT, on_interrupt);
  const vantorel::session::SteppedRunProgress end = vantorel::session::stepped_run(client, options, [](const vantorel::session::SteppedRunProgress& p) {
    std::cout << "t " << std::fixed << std::setprecision(1) << p.seconds << " s  " << p.state;
    if (p.node.is_string()) std::cout << "  node " << p.node.as_string();
    std::cout << '\n' << std::flush;
  }, interrupted);
  // std::fixed and the precision set by the progress lines stay on std::cout, so the seconds here
  // also show one decimal, 12.34 as 12.3.
  std::cout << "Stepped run " << end.state << " after " << end.seconds << " s of simulated time (seed " << options.seed
            << ")\n";
  return end.state == "finished";
}

int run(const CliOptions& options) {
  Client client = Client::connect(options.socket, ClientOptions{options.viewport, options.timeout}, Millis(10'000));
  const vantorel::JsonStyle style = options.json_lines ? vantorel::JsonStyle::Reply : vantorel::JsonStyle::File;
  ReplyPrinter printer(options.frame_dir, std::cout, style);
  if (options.lines.empty() && !options.watch && !options.stepped_run) run_interactive(client, printer);
  for (const std::string& line : options.lines) run_line(client, printer, line);
  // A run that was stopped, interrupted or cut off at the time limit makes this answer 1 and skips
  // the watch.
  if (options.stepped_run && !run_stepped(client, *options.stepped_run)) return 1;
  if (options.watch) {
    std::signal(SIGINT, on_interrupt);
    std::cerr << watch(client, *options.watch, interrupted) << " frames written\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const vantorel::session::Tool tool{"vantorel-client", usage_text()};
  return vantorel::session::run_tool<CliOptions>(tool, argc, argv, parse_cli, [](const CliOptions& options) {
    try {
      return run(options);
    } catch (const ConnectionClosed& e) {
      throw std::runtime_error(std::string(e.what()) + " (the server has ended; its standard error tells why)");
    }
  });
}
