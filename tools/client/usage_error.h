#pragma once
// A command line the tools cannot use: they print its message (and their usage) and end with 2.
#include <stdexcept>

namespace vantorel::client {

class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace vantorel::client
