/*
 * Writes a Value as literal text by appending to a string the caller owns. append_literal picks
 * the form by type and recurses into lists, tuples and records, while strings and bytes share the
 * choice of quote and the common escapes. The literal reader takes most of these forms back, but
 * not b'...', nan or inf, which it rejects.
 */
#include "value/literal_writer.h"

#include <cstdio>

#include "value/number_text.h"
#include "value/utf8.h"

namespace vantorel {
namespace {

void append_hex_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x%02x", code);
  out += buf;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Single quotes, unless the text holds a single quote and no double quote.
char choose_quote(const std::string& text) {
  // it's is written "it's" with no escape. With both kinds of quote present, single quotes are
  // used and the inner ones escaped.
  const bool single = text.find('\'') != std::string::npos;
  const bool dbl = text.find('"') != std::string::npos;
  return single && !dbl ? '"' : '\'';
}

// True means the character has been written and the caller must go on to the next; false leaves it
// to the caller. Taking a char32_t lets it serve code points and single bytes alike.
bool append_common_escape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default:
      if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return true;
      }
      return false;
  }
}

void append_string(std::string& out, const std::string& text) {
  const char quote = choose_quote(text);
  out += quote;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (append_common_escape(out, cp, quote)) continue;
    if (is_control(cp)) {
      append_hex_escape(out, static_cast<unsigned>(cp));
    } else {
      // Copies the character's original bytes from start up to where decode left pos, so text
      // beyond ASCII stays readable instead of being escaped.
      out.append(text, start, pos - start);
    }
  }
  out += quote;
}

void append_bytes(std::string& out, const std::string& bytes) {
  const char quote = choose_quote(bytes);
  out += 'b';
  out += quote;
  for (const char ch : bytes) {
    // char may be signed: without the cast 0xE9 would be negative, and the escape would print
    // ffffffe9 rather than e9.
    const auto byte = static_cast<unsigned char>(ch);
    if (append_common_escape(out, byte, quote)) continue;
    if (byte < 0x20 || byte >= 0x7F) {
      append_hex_escape(out, byte);
    } else {
      out += ch;
    }
  }
  out += quote;
}

void append_items(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_literal(out, items[i]);
  }
}

}  // namespace

void append_literal(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::None: out += "None"; return;
    case Value::Type::Bool: out += value.as_bool() ? "True" : "False"; return;
    case Value::Type::Int: out += format_int(value.as_int()); return;
    case Value::Type::Float: out += format_float(value.as_number()); return;
    case Value::Type::String: append_string(out, value.as_string()); return;
    case Value::Type::Bytes: append_bytes(out, value.as_bytes()); return;
    case Value::Type::List:
      out += '[';
      append_items(out, value.as_list());
      out += ']';
      return;
    case Value::Type::Tuple:
      out += '(';
      append_items(out, value.as_tuple());
      // Without the comma, the reader would take "(a)" for a itself.
      if (value.as_tuple().size() == 1) out += ',';
      out += ')';
      return;
    case Value::Type::Record: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_record()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_literal(out, item);
      }
      out += '}';
      return;
    }
  }
}

std::string to_literal(const Value& value) {
  std::string out;
  append_literal(out, value);
  return out;
}

}  // namespace vantorel
