#pragma once
// Command line of vantorel-client.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "session/options.h"
#include "session/stepped_run.h"
#include "client/watch.h"

namespace vantorel::client {

using session::UsageError;

struct CliOptions {
  std::filesystem::path socket;
  ImageSize viewport;
  std::filesystem::path frame_dir = ".";
  Millis timeout{60'000};
  bool json_lines = false;  // records and lists printed as one line each instead of indented
  std::vector<std::string> lines;  // empty: read lines from standard input (unless watching)
  std::optional<session::SteppedRunOptions> stepped_run;  // after the lines, run the workflow in lockstep
  std::optional<WatchOptions> watch;  // after the lines, follow the cell
  bool help = false;
};

// `args` without the program name. Throws UsageError naming the bad option or value.
CliOptions parse_cli(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace vantorel::client
