/*
 * Converts between UTF-8 bytes and code points, one code point at a time. Decoding moves a
 * caller-held byte position past the sequence it read, and validation is decoding repeated until
 * that position reaches the end, so both accept the same input. Malformed input raises an
 * exception that carries the offset of the sequence's first byte; the boolean check turns it into
 * false.
 */
#include "value/utf8.h"

#include <stdexcept>

namespace vantorel::utf8 {
namespace {

[[noreturn]] void bad(std::size_t pos) {
  throw std::invalid_argument("invalid UTF-8 at byte " + std::to_string(pos));
}

}  // namespace

// Reads text[pos] unchecked, so pos must be below text.size(). After a throw pos may already stand
// past the lead byte.
char32_t decode(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  // 0xC0 and 0xC1 could start only overlong two-byte forms, so beginning at 0xC2 spares extra == 1
  // an overlong test below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
  } else {
    bad(start);
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= text.size()) bad(start);
    const auto c = static_cast<unsigned char>(text[pos++]);
    if ((c & 0xC0) != 0x80) bad(start);
    // Six payload bits join per byte: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  // E0 80 80 has well-formed bytes but yields 0, which is below 0x800 and is refused here.
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad(start);
  return cp;
}

void validate(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) decode(text, pos);
}

bool is_valid(std::string_view text) {
  try {
    validate(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// The ranges pick the shortest form: 0x20AC is below 0x10000 and becomes E2 82 AC. The value is
// not checked, so the caller passes a valid code point.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vantorel::utf8
