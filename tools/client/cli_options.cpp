#include "client/cli_options.h"

#include <charconv>
#include <cstddef>

namespace vantorel::client {
namespace {

int positive_int(std::string_view text, std::string_view option) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
    throw UsageError(std::string(option) + " expects a positive integer, got '" + std::string(text) + "'");
  }
  return value;
}

// The value after `args[i]`, advancing i.
const std::string& option_value(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

session::SteppedRunOptions& stepped_of(CliOptions& options) {
  if (!options.stepped_run) options.stepped_run.emplace();
  return *options.stepped_run;
}

WatchOptions& watch_of(CliOptions& options) {
  if (!options.watch) options.watch.emplace();
  return *options.watch;
}

}  // namespace

ImageSize parse_size(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size expects WIDTHxHEIGHT, got '" + text + "'");
  return ImageSize{positive_int(std::string_view(text).substr(0, x), "--size width"),
                   positive_int(std::string_view(text).substr(x + 1), "--size height")};
}

CliOptions parse_cli(const std::vector<std::string>& args) {
  CliOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h")
      options.help = true;
    else if (arg == "--socket")
      options.socket = option_value(args, i);
    else if (arg == "--size")
      options.viewport = parse_size(option_value(args, i));
    else if (arg == "--frame-dir")
      options.frame_dir = option_value(args, i);
    else if (arg == "--json-lines")
      options.json_lines = true;
    else if (arg == "--watch")
      watch_of(options).target = option_value(args, i);
    else if (arg == "--every")
      watch_of(options).every = Millis(positive_int(option_value(args, i), "--every"));
    else if (arg == "--frames")
      watch_of(options).frames = positive_int(option_value(args, i), "--frames");
    else if (arg == "--stepped-run")
      stepped_of(options);
    else if (arg == "--seed")
      stepped_of(options).seed = static_cast<std::uint64_t>(positive_int(option_value(args, i), "--seed"));
    else if (arg == "--limit")
      stepped_of(options).limit_seconds = positive_int(option_value(args, i), "--limit");
    else if (arg == "--timeout")
      options.timeout = Millis(1000LL * positive_int(option_value(args, i), "--timeout"));
    else if (arg.starts_with("--"))
      throw UsageError("unknown option '" + arg + "'");
    else
      options.lines.push_back(arg);
  }
  if (!options.help && options.socket.empty()) throw UsageError("--socket PATH is required");
  if (options.watch && options.watch->target.empty()) throw UsageError("--every and --frames need --watch PATH");
  return options;
}

std::string usage_text() {
  return R"USAGE(Usage: vantorel-client --socket PATH [--size WxH] [--frame-dir DIR] [--timeout SECONDS] [--json-lines]
                       [--stepped-run [--seed N] [--limit SECONDS]]
                       [--watch PATH [--every MS] [--frames N]] [LINE...]

Connects to a running vantorel server and sends call lines, one per argument, or, without
arguments, one per line read from standard input. Each reply is read exactly as the server
writes it: records and lists are printed as indented JSON, frames are saved as PNG files,
and calls that answer nothing print nothing.

  --socket PATH      the socket the server names in its "Serving on PATH" line
  --size WxH         the server's viewport size (its width and height arguments); default 1024x768
  --frame-dir DIR    where scene.rtt() frames go, as frame-0001.png, frame-0002.png, ...;
                     default: the current directory. A camera's rtt() is saved as
                     capture-NNNN.png (colour) and capture-NNNN.depth (float32 depth in metres)
  --timeout SECONDS  longest wait for one reply; default 60
  --json-lines       print each record or list as one line of JSON instead of indented, so that
                     a program reading the output gets one line per reply that has one
  --stepped-run      after the lines, run the scene's workflow in lockstep and print its
                     progress: the scene is paused and seeded, the workflow started, and the
                     world stepped one simulated second per call until the run finishes or
                     stops (exit status 0 only when it finished); the scene stays paused
  --seed N           with --stepped-run: the seed of the scene's random draws; default 1
  --limit SECONDS    with --stepped-run: end after this much simulated time; default 600
  --watch PATH       after the lines, keep requesting frames to follow a running cell: a PATH
                     ending in .png is replaced by each frame (open it in any image viewer that
                     reloads); any other PATH is a folder (made if missing) that gets numbered
                     frames watch-0001.png, watch-0002.png, ...; until Ctrl-C, the server's
                     end, or --frames
  --every MS         with --watch: at least this long between two frames; default 100
  --frames N         with --watch: stop after N frames
  --help             this text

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
