#pragma once
// Reading the literal notation: one call per command line, or one value (the detection
// service's reply, where line breaks may stand between tokens).
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace vantorel {

class ParseError : public std::invalid_argument {
 public:
  ParseError(const std::string& what, std::size_t column);
  std::size_t column() const { return column_; }

 private:
  std::size_t column_;
};

struct CallStep {
  enum class Kind { Member, Lookup };
  Kind kind = Kind::Member;
  std::string name;  // member steps
  Value key;         // lookups
};

struct Call {
  std::string root;
  std::vector<CallStep> steps;
  std::string operation;
  std::vector<Value> args;
  std::vector<std::pair<std::string, Value>> kwargs;
};

// `line` is one line without its line feed; a carriage return at its end is ignored.
Call parse_call_line(std::string_view line);
// One value; blanks and line breaks may stand between tokens and around the value.
Value parse_literal(std::string_view text);

}  // namespace vantorel
