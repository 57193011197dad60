#pragma once
// The one main of every tool: read the command line, print the usage for --help, run, and turn
// what went wrong into a message on standard error and an exit status.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/options.h"

namespace vantorel::session {

// A failure that ends the tool with a status of its own (a bad input file: 2), without the usage.
class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct Tool {
  std::string name;   // "vantorel-sweep": every message starts with it
  std::string usage;  // printed for --help, and after the message of a UsageError
  bool usage_after_errors = true;
};

// The exit status of `body` as run_tool() tells it.
int run_guarded(const Tool& tool, const std::function<int()>& body);
// Prints the usage on standard output; answers 0.
int print_usage(const Tool& tool);

// Runs `run(parse(arguments))`, or prints the usage when the options ask for help (their `help`),
// and answers the exit status: 0 after the usage, what `run` answers, 2 for a UsageError from
// either (its message, then the usage unless the tool says otherwise), a ToolError's own status,
// 1 for any other exception. Messages go to standard error as "<name>: <message>".
template <typename Options>
int run_tool(const Tool& tool, int argc, char** argv,
             const std::function<Options(const std::vector<std::string>&)>& parse,
             const std::function<int(const Options&)>& run) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run_guarded(tool, [&] {
    const Options options = parse(args);
    return options.help ? print_usage(tool) : run(options);
  });
}

}  // namespace vantorel::session
