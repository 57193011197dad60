#pragma once
// Reading a signal's arguments: keywords, workflow truth and document records.
#include <stdexcept>
#include <string>
#include <string_view>

#include "ops/operation.h"
#include "value/value.h"

namespace vantorel::robot {

inline const Value* keyword(const ops::Arguments& a, std::string_view key) { return a.keywords.as_record().find(key); }

inline Value keyword_or(const ops::Arguments& a, std::string_view key, Value fallback) {
  const Value* v = keyword(a, key);
  return v ? *v : fallback;
}

// How a workflow value counts as true or false.
inline bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::Type::None: return false;
    case Value::Type::Bool: return v.as_bool();
    case Value::Type::Int:
    case Value::Type::Float: return v.as_number() != 0;
    case Value::Type::String: return !v.as_string().empty();
    case Value::Type::Bytes: return !v.as_bytes().empty();
    case Value::Type::List:
    case Value::Type::Tuple: return !v.items().empty();
    case Value::Type::Record: return !v.as_record().empty();
  }
  return false;
}

inline const Value& record_entry(const Value& record, const std::string& key, const std::string& what) {
  if (!record.is_record()) throw std::invalid_argument(what + " is not a record");
  const Value* v = record.as_record().find(key);
  if (!v) throw std::invalid_argument(what + " has no '" + key + "'");
  return *v;
}

}  // namespace vantorel::robot
