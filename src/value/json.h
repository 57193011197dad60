#pragma once
// JSON text of replies (one line) and of the scene file (indented by two spaces).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text would pass the writer's byte limit; the writer stopped there.
class JsonTooLarge : public JsonError {
 public:
  JsonTooLarge(std::size_t limit, std::size_t written);
  std::size_t limit() const { return limit_; }
  // The bytes written when the writer stopped: past the limit by at most one item's text.
  std::size_t written() const { return written_; }

 private:
  std::size_t limit_, written_;
};

// The deepest nesting of lists and records that parse_json reads.
constexpr std::size_t max_json_depth = 512;

// Reads UTF-8 JSON with NaN, Infinity and -Infinity. Integers stay integers, numbers with a
// fraction or an exponent are floats; keys keep file order and of two equal keys the later
// value wins in the place of the first. Throws JsonError naming line and column.
Value parse_json(std::string_view text);

enum class JsonStyle { Reply, File };
// ASCII text; throws JsonError for a value JSON cannot hold (a byte string), and JsonTooLarge as
// soon as the text passes `max_bytes`, so a value whose text would be huge costs no more memory
// than the limit.
std::string to_json(const Value& value, JsonStyle style, std::size_t max_bytes = SIZE_MAX);

}  // namespace vantorel
