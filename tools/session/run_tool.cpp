/*
 * Runs a tool's body and turns an exception from it into a message and an exit status.
 */
#include "session/run_tool.h"

#include <iostream>

namespace vantorel::session {

int print_usage(const Tool& tool) {
  std::cout << tool.usage;
  return 0;
}

int run_guarded(const Tool& tool, const std::function<int()>& body) {
  // Handlers are tried in order, and both error types derive from std::exception, so that one must
  // stay last.
  try {
    return body();
  } catch (const UsageError& e) {
    std::cerr << tool.name << ": " << e.what() << "\n";
    if (tool.usage_after_errors) std::cerr << "\n" << tool.usage;
    return 2;
  } catch (const ToolError& e) {
    std::cerr << tool.name << ": " << e.what() << "\n";
    return e.status();
  } catch (const std::exception& e) {
    std::cerr << tool.name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace vantorel::session
