/*
 * Turns the connection's option text into an EngineOptions, starting from the defaults and
 * overwriting the values that the space-separated "--key=value" tokens name. Tokens without the
 * dashes and unknown keys are ignored, while a bad size throws.
 */
#include <charconv>
#include <set>
#include <stdexcept>
#include <string>

#include "engine/engine.h"

namespace vantorel::engine {
namespace {

int positive_int(std::string_view key, std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12px" stops at the p and is refused, as are an empty value,
  // a value too large for int, zero and negatives.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) {
    throw std::invalid_argument("engine option " + std::string(key) + ": '" + std::string(text) +
                                "' is not a positive integer");
  }
  return value;
}

}  // namespace

EngineOptions parse_engine_options(std::string_view text) {
  EngineOptions options;
  std::set<std::string, std::less<>> seen;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos);
    pos = end + 1;
    // Two spaces in a row give an empty token, which is dropped here as well.
    if (token.rfind("--", 0) != 0) continue;
    token.remove_prefix(2);
    std::size_t eq = token.find('=');
    std::string_view key = token.substr(0, eq);
    // A key without "=" gets an empty value, so a bare "--width" is rejected by positive_int,
    // while "--headless" needs no value.
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : token.substr(eq + 1);
    // Repeated keys are skipped before their value is parsed, so "--width=800 --width=abc" gives
    // 800 and no error.
    if (!seen.emplace(key).second) continue;  // the first occurrence wins
    if (key == "width") options.width = positive_int(key, value);
    if (key == "height") options.height = positive_int(key, value);
    if (key == "headless") options.headless = true;
  }
  return options;
}

}  // namespace vantorel::engine
