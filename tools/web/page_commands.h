#pragma once
// Call lines built from what a page asks for. The server ends on a line that fails, so every
// value is checked here first and a bad one is refused with a message naming it; strings go
// into lines only through the literal writer.
#include <array>
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel::web {

using Vec3 = std::array<double, 3>;

// A finite number under `key` of a page message; throws std::invalid_argument naming it.
double finite_number(const Record& message, std::string_view key, double low, double high);
// Three finite numbers in [low, high] under `key`.
Vec3 finite_vec3(const Record& message, std::string_view key, double low, double high);
// A string under `key`.
std::string text_of(const Record& message, std::string_view key);
// A new object name: UTF-8 text of 1 to kMaxNameCharacters characters (code points, so at most
// four times as many bytes), none of them a control character or '/', and not '.' or '..', so
// that it can name a file as a camera's name does.
inline constexpr std::size_t kMaxNameCharacters = 64;
std::string checked_new_name(const std::string& name);

std::string literal(const Value& value);
std::string literal(const Vec3& v);
// "scene.active_objs_by_name['name']"
std::string object_path(const std::string& name);

}  // namespace vantorel::web
