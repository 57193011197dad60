/*
 * Reads JSON through RapidJSON's event reader and builds a Value from the events. parse_json()
 * runs the reader, which calls Builder for each event; Builder puts the value into the innermost
 * open container, or returns false to stop the parse and keeps the reason in failure_. Once the
 * first value is complete, parse_json() accepts only whitespace after it. Failures of either side
 * leave as a JsonError with a position.
 */
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "value/json.h"
#include "value/utf8.h"

namespace vantorel {
namespace {

constexpr std::size_t max_depth = max_json_depth;

// Builds a Value from the reader's events with an explicit stack, so nesting costs no recursion.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value(b)); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    // number() reports a bad integer only through failure_. It runs before add(), which then sees
    // the failure and drops the placeholder.
    return add(number(std::string_view(str, length)));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (!text_ok(str, length)) return false;
    return add(Value(std::string(str, length)));
  }
  bool StartObject() { return open(Value::record()); }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (!text_ok(str, length)) return false;
    // Only remembers the key; add() uses it when the value arrives. Keys of outer objects wait in
    // their own slots.
    keys_.back().assign(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::list()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  Value take() { return std::move(root_); }
  const std::string& failure() const { return failure_; }

 private:
  // "7" gives an integer, "7.0" and "7e0" give floats. An integer beyond 64 bits, such as
  // 9223372036854775808, fails instead of losing digits as a float.
  Value number(std::string_view text) {
    if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
    if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
    if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
    const char* end = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t i = 0;
      if (std::from_chars(text.data(), end, i).ec == std::errc()) return Value(i);
      failure_ = "integer out of range: " + std::string(text);
      return Value();
    }
    double d = 0;
    // from_chars leaves `d` untouched when the number is out of range, so strtod supplies the
    // value: "1e999" becomes infinity.
    if (std::from_chars(text.data(), end, d).ec == std::errc::result_out_of_range)
      d = std::strtod(std::string(text).c_str(), nullptr);
    return Value(d);
  }

  // The reader lets an unpaired \u surrogate escape through as invalid UTF-8.
  bool text_ok(const char* str, rapidjson::SizeType length) {
    if (utf8::is_valid(std::string_view(str, length))) return true;
    failure_ = "unpaired surrogate in a \\u escape";
    return false;
  }

  bool open(Value container) {
    if (stack_.size() >= max_depth) {
      failure_ = "nesting deeper than " + std::to_string(max_depth);
      return false;
    }
    // The parent gets the container while it is still empty. The copy on the stack shares its
    // contents, so entries added later appear in the parent too, and close() has nothing to
    // attach.
    if (!add(container)) return false;
    stack_.push_back(std::move(container));
    // Lists get a key slot as well, though unused, so that both stacks stay equally long and
    // close() can pop them alike.
    keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  bool add(Value v) {
    // Must come first: it turns a failure noted by number() into a stopped parse.
    if (!failure_.empty()) return false;
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().is_list()) {
      stack_.back().as_list().push_back(std::move(v));
    } else {
      stack_.back().as_record().set(keys_.back(), std::move(v));
    }
    return true;
  }

  Value root_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::string failure_;
};

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Value parse_json(std::string_view text) {
  // The iterative flag keeps deep nesting off the call stack, numbers as strings lead to
  // RawNumber(), and stopping when done leaves the text after the value to the check below.
  constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                             rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseStopWhenDoneFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Skips a UTF-8 byte order mark, while offsets still count from the start of `text`.
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
  rapidjson::Reader reader;
  Builder builder;
  const rapidjson::ParseResult ok = reader.Parse<flags>(input, builder);
  if (!ok) {
    // When Builder stops the parse, RapidJSON only knows that it was terminated, so Builder's own
    // reason goes first.
    const std::string why = builder.failure().empty() ? rapidjson::GetParseError_En(ok.Code()) : builder.failure();
    throw JsonError("bad JSON at " + position(text, ok.Offset()) + ": " + why);
  }
  std::size_t rest = input.Tell();
  while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t' || text[rest] == '\n' || text[rest] == '\r'))
    ++rest;
  // For "{} x" the scan stops at offset 3 of 4 and reports column 4.
  if (rest != text.size()) throw JsonError("bad JSON at " + position(text, rest) + ": text after the value");
  return builder.take();
}

}  // namespace vantorel
