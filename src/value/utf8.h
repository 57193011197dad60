#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::utf8 {

// Decodes the code point at text[pos] and advances pos; throws std::invalid_argument with the byte
// offset on a malformed, overlong or surrogate sequence.
char32_t decode(std::string_view text, std::size_t& pos);
// Throws like decode when text is not valid UTF-8.
void validate(std::string_view text);
bool is_valid(std::string_view text);
void append(std::string& out, char32_t code_point);

}  // namespace vantorel::utf8
