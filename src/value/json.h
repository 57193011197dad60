#pragma once
// JSON text of replies (one line) and of the scene file (indented by two spaces).
#include <stdexcept>
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deepest nesting of lists and records that parse_json reads.
constexpr std::size_t max_json_depth = 512;

// Reads UTF-8 JSON with NaN, Infinity and -Infinity. Integers stay integers, numbers with a
// fraction or an exponent are floats; keys keep file order and of two equal keys the later
// value wins in the place of the first. Throws JsonError naming line and column.
Value parse_json(std::string_view text);

enum class JsonStyle { Reply, File };
// ASCII text; throws JsonError for a value JSON cannot hold (a byte string).
std::string to_json(const Value& value, JsonStyle style);

}  // namespace vantorel
