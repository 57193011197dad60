/*
 * Turns a tree of Values into JSON text, with string characters outside printable ASCII written as
 * escapes. to_json starts a Writer at depth 0; its write picks the form by type, and array and
 * object call write again one level deeper for what they hold. Everything is appended to one
 * shared buffer, whose size is compared with the limit while it grows, so an oversized tree stops
 * with JsonTooLarge at the first check that finds it over.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "value/json.h"
#include "value/number_text.h"
#include "value/utf8.h"

namespace vantorel {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // The loop has no increment of its own: decode must move pos past the character it returns.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8::decode(text, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

std::string json_float(double v) {
  // These must be caught before format_finite_float, which relies on an exponent part that they
  // lack.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return format_finite_float(v);
}

class Writer {
 public:
  Writer(JsonStyle style, std::size_t max_bytes) : indented_(style == JsonStyle::File), max_bytes_(max_bytes) {}

  void write(const Value& v, int depth) {
    switch (v.type()) {
      case Value::Type::None: out += "null"; break;
      case Value::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
      case Value::Type::Int: out += format_int(v.as_int()); break;
      case Value::Type::Float: out += json_float(v.as_number()); break;
      case Value::Type::String: append_json_string(out, v.as_string()); break;
      case Value::Type::Bytes: throw JsonError("a byte string cannot be written as JSON");
      case Value::Type::List:
      case Value::Type::Tuple: array(v.items(), depth); break;
      case Value::Type::Record: object(v.as_record(), depth); break;
    }
    // Runs after the closing bracket too. A long string is appended whole before its size is seen
    // here.
    check_size();
  }

  std::string out;

 private:
  void array(const std::vector<Value>& items, int depth) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      separator(i, depth + 1);
      write(items[i], depth + 1);
    }
    // The closing bracket lines up with the container's own depth, not with its items at depth +
    // 1.
    newline(depth);
    out += ']';
  }

  void object(const Record& record, int depth) {
    if (record.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    std::size_t i = 0;
    for (const auto& [key, item] : record) {
      separator(i++, depth + 1);
      append_json_string(out, key);
      out += ": ";
      write(item, depth + 1);
    }
    newline(depth);
    out += '}';
  }

  void separator(std::size_t index, int depth) {
    if (index) out += indented_ ? "," : ", ";
    newline(depth);
  }

  void newline(int depth) {
    if (!indented_) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    check_size();
  }

  void check_size() const {
    if (out.size() > max_bytes_) throw JsonTooLarge(max_bytes_, out.size());
  }

  bool indented_;
  std::size_t max_bytes_;
};

}  // namespace

JsonTooLarge::JsonTooLarge(std::size_t limit, std::size_t written)
    : JsonError("the JSON text passes " + std::to_string(limit) + " bytes"), limit_(limit), written_(written) {}

std::string to_json(const Value& value, JsonStyle style, std::size_t max_bytes) {
  Writer writer(style, max_bytes);
  writer.write(value, 0);
  // out is a member, so without the move the whole text would be copied.
  return std::move(writer.out);
}

}  // namespace vantorel
