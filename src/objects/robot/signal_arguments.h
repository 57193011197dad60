/*
 * Looks up a signal's keywords and reduces loosely typed workflow values to yes or no, so that a
 * caller can tell an absent keyword from one given as none, zero or empty.
 */
#pragma once
// Reading a signal's arguments: keywords and workflow truth.
#include <stdexcept>
#include <string>
#include <string_view>

#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::robot {

inline const Value* keyword(const ops::Arguments& a, std::string_view key) { return a.keywords.as_record().find(key); }

inline Value keyword_or(const ops::Arguments& a, std::string_view key, Value fallback) {
  const Value* v = keyword(a, key);
  // The fallback stands in only for an absent key; a keyword given as none comes back as none.
  return v ? *v : fallback;
}

// How a workflow value counts as true or false.
inline bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::Type::None: return false;
    case Value::Type::Bool: return v.as_bool();
    case Value::Type::Int:
    case Value::Type::Float: return v.as_number() != 0;
    // Only length counts: the string "0" is true, the number 0 false.
    case Value::Type::String: return !v.as_string().empty();
    case Value::Type::Bytes: return !v.as_bytes().empty();
    case Value::Type::List:
    case Value::Type::Tuple: return !v.items().empty();
    case Value::Type::Record: return !v.as_record().empty();
  }
  return false;
}

}  // namespace vantorel::robot
