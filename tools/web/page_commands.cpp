/*
 * Reads and checks the values of a page's message, and writes values as literals for expressions
 * meant for the server. The typed readers fetch through field(), which throws when the key is
 * absent, and then test type and range. Refusals are std::invalid_argument with a text that says
 * what was expected, so callers can use a returned value without testing it again.
 */
#include "web/page_commands.h"

#include <cmath>
#include <stdexcept>

#include "value/literal_writer.h"
#include "value/utf8.h"

namespace vantorel::web {
namespace {

const Value& field(const Record& message, std::string_view key) {
  const Value* v = message.find(key);
  if (!v) throw std::invalid_argument("the message lacks '" + std::string(key) + "'");
  return *v;
}

double checked(const Value& v, std::string_view what, double low, double high) {
  if (!v.is_number()) throw std::invalid_argument(std::string(what) + " must be a number, got " + to_literal(v));
  const double x = v.as_number();
  // Both bounds are allowed values. The finite test is needed for NaN, which compares false with
  // either bound and would otherwise pass.
  if (!std::isfinite(x) || x < low || x > high) {
    throw std::invalid_argument(std::string(what) + " must be a number from " + to_literal(Value(low)) + " to " +
                                to_literal(Value(high)) + ", got " + to_literal(v));
  }
  return x;
}

}  // namespace

double finite_number(const Record& message, std::string_view key, double low, double high) {
  return checked(field(message, key), key, low, high);
}

Vec3 finite_vec3(const Record& message, std::string_view key, double low, double high) {
  const Value& v = field(message, key);
  if (!v.is_list() || v.as_list().size() != 3)
    throw std::invalid_argument(std::string(key) + " must be a list of three numbers, got " + to_literal(v));
  Vec3 out{};
  // The three numbers share the same bounds, and an error names the list's key, not the position.
  for (std::size_t i = 0; i < 3; ++i) out[i] = checked(v.as_list()[i], key, low, high);
  return out;
}

std::string text_of(const Record& message, std::string_view key) {
  const Value& v = field(message, key);
  if (!v.is_string()) throw std::invalid_argument(std::string(key) + " must be a string, got " + to_literal(v));
  return v.as_string();
}

std::string checked_new_name(const std::string& name) {
  // Checked before the text is decoded or quoted, so a long one costs nothing.
  if (name.size() > kMaxNameCharacters * 4) {
    throw std::invalid_argument("a name must have 1 to " + std::to_string(kMaxNameCharacters) + " characters, got " +
                                std::to_string(name.size()) + " bytes");
  }
  std::size_t characters = 0;
  // decode() moves `at` past the character it read, so the loop counts code points, not bytes: a
  // two-byte letter counts once.
  for (std::size_t at = 0; at < name.size(); ++characters) {
    char32_t c = 0;
    try {
      c = utf8::decode(name, at);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("a name must be UTF-8 text: ") + e.what());
    }
    // Refuses the codes below the space, DEL (127) and the control block from 128 to 159; the
    // space itself is allowed.
    if (c < 32 || (c >= 127 && c < 160)) {
      throw std::invalid_argument("a name must not hold control characters, got " + to_literal(Value(name)));
    }
  }
  // The empty name skips the loop with a count of 0 and is refused here.
  if (characters < 1 || characters > kMaxNameCharacters) {
    throw std::invalid_argument("a name must have 1 to " + std::to_string(kMaxNameCharacters) + " characters, got " +
                                to_literal(Value(name)));
  }
  // A camera's name names its socket file, and the server ends on a name that cannot.
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    throw std::invalid_argument("a name must not be '.' or '..' nor hold '/', got " + to_literal(Value(name)));
  // Returned unchanged, with no trimming, so a caller can check and use a name in one expression.
  return name;
}

std::string literal(const Value& value) { return to_literal(value); }

std::string literal(const Vec3& v) { return to_literal(Value(List{Value(v[0]), Value(v[1]), Value(v[2])})); }

// checked_new_name() lets quotes and brackets through, so the name goes in as a literal and not as
// bare text.
std::string object_path(const std::string& name) { return "scene.active_objs_by_name[" + to_literal(Value(name)) + "]"; }

}  // namespace vantorel::web
