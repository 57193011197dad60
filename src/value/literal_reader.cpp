/*
 * Recursive descent over a text, with one position that the parsing methods advance and no
 * separate token stage. call reads a dotted path, an operation name and its arguments, while
 * single_value reads one value; both insist that nothing but blanks follows. value chooses the
 * form from the next character, and lists, parentheses and records come back to it through items.
 * Errors are thrown as ParseError with a column counted in bytes from 1.
 */
#include "value/literal_reader.h"

#include <charconv>
#include <system_error>

#include "value/utf8.h"

namespace vantorel {
namespace {

// Bounds the recursion. An outermost value has depth 0, so a value inside 200 containers is read
// and one inside 201 is refused. Each argument and lookup key starts again at 0.
constexpr int max_depth = 200;

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  Reader(std::string_view text, bool line_breaks_are_blanks)
      : text_(text), line_breaks_are_blanks_(line_breaks_are_blanks) {}

  // Names after dots are collected as member steps, and the last one turns into the operation once
  // '(' is seen. For a.b['k'].c(1) the root is a, the steps are member b and lookup 'k', and the
  // operation is c.
  Call call() {
    Call call;
    skip_blanks();
    call.root = name("a root name");
    std::vector<CallStep> steps;
    while (true) {
      skip_blanks();
      if (accept('.')) {
        skip_blanks();
        steps.push_back({CallStep::Kind::Member, name("a member or operation name"), Value()});
      } else if (peek() == '[') {
        // A lookup must directly follow a member: a.b['k'] passes, a['k'] and a.b['k']['j'] do
        // not.
        if (steps.empty() || steps.back().kind != CallStep::Kind::Member) fail("'.' before a name");
        ++pos_;
        CallStep lookup{CallStep::Kind::Lookup, "", value(0)};
        skip_blanks();
        expect(']', "']' after the lookup key");
        steps.push_back(std::move(lookup));
      } else {
        break;
      }
    }
    if (peek() != '(') fail("'(' or '.'");
    // Refuses a(1), which has no member to serve as the operation, and a.b['k'](1), which ends in
    // a lookup.
    if (steps.empty() || steps.back().kind != CallStep::Kind::Member) fail("an operation name before '('");
    call.operation = std::move(steps.back().name);
    steps.pop_back();
    call.steps = std::move(steps);
    ++pos_;
    arguments(call);
    skip_blanks();
    if (!at_end()) fail("end of line after the call");
    return call;
  }

  Value single_value() {
    skip_blanks();
    Value v = value(0);
    skip_blanks();
    if (!at_end()) fail("end of text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& expected) const {
    std::string found = at_end() ? "end of text" : "'" + std::string(1, text_[pos_]) + "'";
    throw ParseError("expected " + expected + ", found " + found, pos_ + 1);
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end is neither a digit nor a name character, so the scanning loops stop there
  // without a test of their own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void expect(char c, const char* what) {
    if (!accept(c)) fail(what);
  }
  void skip_blanks() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || (line_breaks_are_blanks_ && (c == '\n' || c == '\r'))) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  std::string name(const char* what) {
    if (!is_name_start(peek())) fail(what);
    const std::size_t start = pos_;
    while (is_name_char(peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  void arguments(Call& call) {
    while (true) {
      skip_blanks();
      if (accept(')')) return;
      // A word alone does not tell which kind of argument this is: None is a positional value,
      // while None=1 passes it as a keyword.
      if (is_name_start(peek()) && keyword_follows()) {
        const std::size_t at = pos_;
        std::string key = name("a keyword name");
        skip_blanks();
        // keyword_follows has already seen the '=' after the name and blanks, so it is skipped
        // without a test.
        ++pos_;  // '='
        for (const auto& kw : call.kwargs)
          if (kw.first == key) throw ParseError("keyword argument '" + key + "' given twice", at + 1);
        call.kwargs.emplace_back(std::move(key), value(0));
      } else {
        if (!call.kwargs.empty()) throw ParseError("positional argument after a keyword argument", pos_ + 1);
        call.args.push_back(value(0));
      }
      skip_blanks();
      if (accept(')')) return;
      expect(',', "',' or ')' after an argument");
    }
  }

  // At a name: is it a keyword argument's name (followed by a single '=')?
  bool keyword_follows() const {
    std::size_t p = pos_;
    while (p < text_.size() && is_name_char(text_[p])) ++p;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    // With "==" the word is left to value, which then reports that names are not values.
    return p < text_.size() && text_[p] == '=' && (p + 1 >= text_.size() || text_[p + 1] != '=');
  }

  Value value(int depth) {
    if (depth > max_depth) fail("less deeply nested values");
    skip_blanks();
    const char c = peek();
    if (c == '\'' || c == '"') return string_literal();
    if (c == '[') return list(depth);
    if (c == '(') return parenthesized(depth);
    if (c == '{') return record(depth);
    if (c == '+' || c == '-' || c == '.' || is_digit(c)) return number();
    if (is_name_start(c)) return named_constant();
    fail("a value");
  }

  Value named_constant() {
    const std::size_t start = pos_;
    const std::string word = name("a value");
    if (word == "None") return Value();
    if (word == "True") return Value(true);
    if (word == "False") return Value(false);
    throw ParseError("names are not values: '" + word + "'", start + 1);
  }

  Value number() {
    const std::size_t start = pos_;
    std::string text;
    // from_chars accepts no leading '+', so only a minus is kept. Blanks after the sign are
    // dropped as well: "- 5" is converted as "-5".
    if (peek() == '+' || peek() == '-') {
      if (peek() == '-') text += '-';
      ++pos_;
      skip_blanks();
    }
    bool is_float = false;
    const std::size_t digits_start = pos_;
    while (is_digit(peek())) ++pos_;
    bool has_digits = pos_ > digits_start;
    if (accept('.')) {
      is_float = true;
      const std::size_t frac_start = pos_;
      while (is_digit(peek())) ++pos_;
      has_digits = has_digits || pos_ > frac_start;
    }
    // Digits on one side of the point are enough: ".5" and "5." pass, "." does not.
    if (!has_digits) fail("digits of a number");
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) fail("digits of an exponent");
      while (is_digit(peek())) ++pos_;
    }
    // Without this, "12ab" or "1.2.3" would end the number early and be reported as a fault of
    // whatever follows.
    if (is_name_char(peek()) || peek() == '.') fail("the end of a number");
    text += text_.substr(digits_start, pos_ - digits_start);
    if (is_float) {
      double v = 0;
      const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
      if (res.ec == std::errc::invalid_argument || res.ptr != text.data() + text.size())
        throw ParseError("malformed number '" + text + "'", start + 1);
      // from_chars leaves v untouched in this case, so its 0 says nothing about the number.
      if (res.ec == std::errc::result_out_of_range) v = parse_out_of_range(text);
      return Value(v);
    }
    std::int64_t v = 0;
    // The sign is converted together with the digits so that -9223372036854775808 fits; its digits
    // alone would overflow.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size())
      throw ParseError("integer out of range: " + text, start + 1);
    return Value(v);
  }

  // from_chars reports overflow and underflow alike; the text decides which it was.
  static double parse_out_of_range(const std::string& text) {
    // 1e400 gives infinity and 1e-400 gives 0, so a literal can produce a value that is not
    // finite.
    return std::strtod(text.c_str(), nullptr);
  }

  Value string_literal() {
    const char quote = text_[pos_++];
    std::string out;
    while (true) {
      if (at_end()) fail(std::string("closing ") + quote);
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return Value(std::move(out));
      }
      if (c == '\n' || c == '\r') {
        if (line_breaks_are_blanks_) fail(std::string("closing ") + quote + " before the line break");
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      // Must come after the quote test but consume the escaped character itself, or the quote in
      // \' would end the string.
      escape(out);
    }
  }

  void escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;  // the backslash
    if (at_end()) fail("an escaped character");
    const char c = text_[pos_++];
    switch (c) {
      case '\\': out += '\\'; return;
      case '\'': out += '\''; return;
      case '"': out += '"'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      // The two digits are a code point, not a raw byte: \xe9 stands for U+00E9 and goes through
      // the UTF-8 encoder.
      case 'x': utf8::append(out, hex_digits(2, start)); return;
      case 'u': unicode_escape(out, start); return;
      default:
        // An unknown escape keeps its backslash, so \d stays two characters. Stepping back lets
        // string_literal apply its own rules to the character, such as refusing a line break.
        out += '\\';
        --pos_;  // the character itself is read as usual
    }
  }

  void unicode_escape(std::string& out, std::size_t start) {
    char32_t cp = hex_digits(4, start);
    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t low_start = pos_;
      pos_ += 2;
      const char32_t low = hex_digits(4, low_start);
      if (low < 0xDC00 || low > 0xDFFF) throw ParseError("unpaired surrogate in \\u escape", start + 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      throw ParseError("unpaired surrogate in \\u escape", start + 1);
    }
    utf8::append(out, cp);
  }

  // Reads exactly count digits, so in \x414 the last 4 is ordinary text. Errors point at the
  // backslash of the escape, not at the bad digit.
  char32_t hex_digits(int count, std::size_t escape_start) {
    char32_t v = 0;
    for (int i = 0; i < count; ++i) {
      const char c = peek();
      int d;
      if (is_digit(c)) d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else throw ParseError("truncated \\x or \\u escape", escape_start + 1);
      v = v * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return v;
  }

  // Items up to `close`, separated by ',' with an optional ',' after the last.
  // Returns whether a ',' was seen (it makes "(x,)" a tuple).
  template <typename ItemFn>
  bool items(char close, ItemFn&& item) {
    bool comma = false;
    while (true) {
      skip_blanks();
      // Testing for the closer both before an item and after it admits "[]" and "[1,]", while
      // "[,]" fails because item finds no value.
      if (accept(close)) return comma;
      item();
      skip_blanks();
      if (accept(close)) return comma;
      expect(',', (std::string("',' or '") + close + "'").c_str());
      comma = true;
    }
  }

  Value list(int depth) {
    ++pos_;
    List out;
    items(']', [&] { out.push_back(value(depth + 1)); });
    return Value(std::move(out));
  }

  Value parenthesized(int depth) {
    ++pos_;
    std::vector<Value> out;
    const bool comma = items(')', [&] { out.push_back(value(depth + 1)); });
    // "(x)" is only grouping and gives x itself; "(x,)" and "()" give tuples.
    if (out.size() == 1 && !comma) return out.front();
    return Value::tuple(std::move(out));
  }

  Value record(int depth) {
    ++pos_;
    Record out;
    items('}', [&] {
      skip_blanks();
      // Kept because the type is known only after the key is read, when pos_ is already past it.
      const std::size_t key_at = pos_;
      Value key = value(depth + 1);
      if (!key.is_string()) throw ParseError("record keys must be strings", key_at + 1);
      skip_blanks();
      expect(':', "':' after a record key");
      // A repeated key is not an error: the later value replaces the earlier one, in the earlier
      // one's place.
      out.set(key.as_string(), value(depth + 1));
    });
    return Value(std::move(out));
  }

  std::string_view text_;
  bool line_breaks_are_blanks_;
  std::size_t pos_ = 0;
};

}  // namespace

ParseError::ParseError(const std::string& what, std::size_t column)
    : std::invalid_argument("column " + std::to_string(column) + ": " + what), column_(column) {}

Call parse_call_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Reader(line, false).call();
}

Value parse_literal(std::string_view text) { return Reader(text, true).single_value(); }

}  // namespace vantorel
