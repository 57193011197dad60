/*
 * Turns the command line into a CliOptions and builds the help text. One table of options serves
 * both the parser and the option rows of the help, so a change to an entry reaches the two
 * together. parse_cli runs the table over the arguments, then copies the parsed values out and
 * applies the checks that span several options: a socket is needed unless help is asked for, and
 * the options that tune watching need a path to watch.
 */
#include "client/cli_options.h"

#include <limits>

namespace vantorel::client {
namespace {

// The table is a local static, built by the first call and handed out by reference after that, so
// parse_cli and usage_text work from the same object.
const session::OptionTable& client_table() {
  using session::Option;
  // The upper bound given to the numeric options is the largest int because parse_cli narrows the
  // viewport sides and the frame count to int; a larger bound would let a value change in that
  // cast.
  constexpr std::int64_t most = std::numeric_limits<int>::max();
  static const session::OptionTable table(
      {Option::text("--socket", "PATH").help("the socket the server names in its \"Serving on PATH\" line"),
       Option::size("--size", "WxH", 1, most)
           .fallback("1024x768")
           .help("the server's viewport size (its width and height arguments); default 1024x768"),
       Option::text("--frame-dir", "DIR")
           .fallback(".")
           .help("where scene.rtt() frames go, as frame-0001.png, frame-0002.png, ...;\n"
                 "default: the current directory. A camera's rtt() is saved as\n"
                 "capture-NNNN.png (colour) and capture-NNNN.depth (float32 depth in metres)"),
       Option::whole("--timeout", "SECONDS", 1, most).fallback("60").help("longest wait for one reply; default 60"),
       Option::flag("--json-lines")
           .help("print each record or list as one line of JSON instead of indented, so that\n"
                 "a program reading the output gets one line per reply that has one"),
       Option::flag("--stepped-run")
           .help("after the lines, run the scene's workflow in lockstep and print its\n"
                 "progress: the scene is paused and seeded, the workflow started, and the\n"
                 "world stepped one simulated second per call until the run finishes or\n"
                 "stops (exit status 0 only when it finished); the scene stays paused"),
       Option::whole("--seed", "N", 1, most).fallback("1").help("with --stepped-run: the seed of the scene's random draws; default 1"),
       Option::whole("--limit", "SECONDS", 1, most).fallback("600").help("with --stepped-run: end after this much simulated time; default 600"),
       Option::text("--watch", "PATH")
           .help("after the lines, keep requesting frames to follow a running cell: a PATH\n"
                 "ending in .png is replaced by each frame (open it in any image viewer that\n"
                 "reloads); any other PATH is a folder (made if missing) that gets numbered\n"
                 "frames watch-0001.png, watch-0002.png, ...; until Ctrl-C, the server's\n"
                 "end, or --frames"),
       Option::whole("--every", "MS", 1, most).fallback("100").help("with --watch: at least this long between two frames; default 100"),
       Option::whole("--frames", "N", 1, most).help("with --watch: stop after N frames"),
       Option::flag("--help").alias("-h").help("this text")},
      {.verb = "expects", .whole = "an integer", .size = "WIDTHxHEIGHT", .joiner = "got", .unknown = "unknown option",
       .unknown_hint = ""});
  return table;
}

// Both options have a fallback, so they are read without asking whether they were given: --seed 7
// alone yields seed 7 and a limit of 600 seconds. The lower bound of 1 in the table keeps the cast
// of the seed to unsigned from wrapping.
session::SteppedRunOptions stepped_options(const session::Arguments& a) {
  session::SteppedRunOptions stepped;
  stepped.seed = static_cast<std::uint64_t>(a.whole("--seed"));
  stepped.limit_seconds = double(a.whole("--limit"));
  return stepped;
}

// parse_cli also comes here when only --every or --frames was given, which is why the path is
// checked first.
WatchOptions watch_options(const session::Arguments& a) {
  if (!a.has("--watch")) throw UsageError("--every and --frames need --watch PATH");
  WatchOptions watch;
  watch.target = a.text("--watch");
  watch.every = Millis(a.whole("--every"));
  // --frames has no fallback in the table, so it is read only when given; otherwise the default in
  // WatchOptions stands.
  if (a.has("--frames")) watch.frames = int(a.whole("--frames"));
  return watch;
}

}  // namespace

CliOptions parse_cli(const std::vector<std::string>& args) {
  const session::Arguments a = client_table().parse(args);
  CliOptions options;
  options.help = a.flag("--help");
  if (a.has("--socket")) options.socket = a.text("--socket");
  // Asking for help must work without a socket. An empty path counts as missing, so --socket "" is
  // refused too.
  if (!options.help && options.socket.empty()) throw UsageError("--socket PATH is required");
  const session::Size size = a.size("--size");
  options.viewport = {int(size.width), int(size.height)};
  options.frame_dir = a.text("--frame-dir");
  // Seconds become milliseconds here: the fallback of 60 gives 60000, the same value CliOptions
  // starts with.
  options.timeout = Millis(1000 * a.whole("--timeout"));
  options.json_lines = a.flag("--json-lines");
  options.lines = a.positional();
  // Either --seed or --limit is enough to turn the stepped run on. This relies on has() telling an
  // option that was given from one that merely has a fallback.
  if (a.has("--stepped-run") || a.has("--seed") || a.has("--limit")) options.stepped_run = stepped_options(a);
  // Unlike --seed, --every or --frames alone does not turn the feature on: watch_options throws
  // UsageError when the path is absent.
  if (a.has("--watch") || a.has("--every") || a.has("--frames")) options.watch = watch_options(a);
  return options;
}

std::string usage_text() {
  // The raw strings need the USAGE delimiter because the example holds a parenthesis followed by a
  // quote, which would end a plain raw string early. The backslashes at line ends are printed as
  // they stand, for the shell.
  return R"USAGE(Usage: vantorel-client --socket PATH [--size WxH] [--frame-dir DIR] [--timeout SECONDS] [--json-lines]
                       [--stepped-run [--seed N] [--limit SECONDS]]
                       [--watch PATH [--every MS] [--frames N]] [LINE...]

Connects to a running vantorel server and sends call lines, one per argument, or, without
arguments, one per line read from standard input. Each reply is read exactly as the server
writes it: records and lists are printed as indented JSON, frames are saved as PNG files,
and calls that answer nothing print nothing.

)USAGE" + client_table().rows("", 21) + R"USAGE(
The server serves one client; when this client ends, the server shuts down.

Example:
  vantorel-client --socket /tmp/vantorel/example_cell.json.sock --size 1024x768 \
    "scene.get_active_obj_properties()" "editor.add_cube([0.3, 0, 0.8], [0, 0, 0], [0.05, 0.05, 0.05])" \
    "scene.rotate(30, -10)" "scene.rtt()"
  vantorel-client --socket /tmp/vantorel/example_cell.json.sock --watch view.png "workflow.start()"
  vantorel-client --socket /tmp/vantorel/example_cell.json.sock --stepped-run --seed 7
)USAGE";
}

}  // namespace vantorel::client
