#pragma once
// The dynamic value of command arguments, object records, workflow documents and replies.
// Lists and records are shared by reference, as in the documents they model; deep_copy() makes
// an independent copy. Tuples, strings and byte strings are plain values (byte strings share their
// immutable bytes).
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "value/ordered_map.h"

namespace vantorel {

class Value;
class Record;
using List = std::vector<Value>;

// Immutable once made, so copies share the bytes (a frame is megabytes).
struct Bytes {
  std::shared_ptr<const std::string> data;
  bool operator==(const Bytes& other) const { return *data == *other.data; }
};

struct Tuple {
  std::vector<Value> items;
  bool operator==(const Tuple&) const;
};

class Value {
 public:
  // GCC 12 takes scoped enumerators for shadowing the types of the same names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Type { None, Bool, Int, Float, String, Bytes, List, Tuple, Record };
#pragma GCC diagnostic pop

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : data_(static_cast<std::int64_t>(i)) {}
  template <std::floating_point T>
  Value(T f) : data_(static_cast<double>(f)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Bytes b) : data_(std::move(b)) {}
  Value(Tuple t) : data_(std::move(t)) {}
  Value(List items) : data_(std::make_shared<List>(std::move(items))) {}
  Value(Record r);
  Value(std::shared_ptr<List> l) : data_(std::move(l)) {}
  Value(std::shared_ptr<Record> r) : data_(std::move(r)) {}

  static Value bytes(std::string data) { return bytes(std::make_shared<const std::string>(std::move(data))); }
  // Shares the bytes, which nobody may change while the value holds them.
  static Value bytes(std::shared_ptr<const std::string> data) { return Value(Bytes{std::move(data)}); }
  static Value tuple(std::vector<Value> items) { return Value(Tuple{std::move(items)}); }
  static Value list(std::vector<Value> items = {}) { return Value(std::move(items)); }
  static Value record();

  Type type() const { return static_cast<Type>(data_.index()); }
  const char* type_name() const;
  bool is_none() const { return type() == Type::None; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_bytes() const { return type() == Type::Bytes; }
  bool is_list() const { return type() == Type::List; }
  bool is_tuple() const { return type() == Type::Tuple; }
  bool is_record() const { return type() == Type::Record; }

  // Accessors throw std::invalid_argument naming the expected and the actual type.
  // On a temporary Value, whose list or record may go with it, the accessors answer copies
  // (items still shared), so a reference never outlives what it points into.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_number() const;  // an integer or a float, as a double
  const std::string& as_string() const&;
  std::string as_string() &&;
  const std::string& as_bytes() const&;
  std::string as_bytes() &&;
  List& as_list() const&;  // the shared list itself
  List as_list() &&;
  const std::vector<Value>& as_tuple() const&;
  std::vector<Value> as_tuple() &&;
  Record& as_record() const&;  // the shared record itself
  Record as_record() &&;
  // Items of a list or a tuple.
  const std::vector<Value>& items() const&;
  std::vector<Value> items() &&;

  std::shared_ptr<List> list_ptr() const;
  std::shared_ptr<Record> record_ptr() const;

  // A copy that shares no list or record with this value.
  Value deep_copy() const;
  // Same shared list or record (identity), or equal plain values.
  bool same_object(const Value& other) const;
  // Structural equality; an integer never equals a float.
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, std::shared_ptr<List>, Tuple,
               std::shared_ptr<Record>>
      data_;
};

// A record's entries: string keys in insertion order (see OrderedMap).
class Record : public OrderedMap<Value> {
 public:
  using OrderedMap::OrderedMap;
  Value get(std::string_view key, Value fallback) const;
};

// The entry `key` of the record `record`; throws naming `what` when it is no record or has no such key.
const Value& record_entry(const Value& record, const std::string& key, const std::string& what);

// How deeply lists, tuples and records nest in `value`: 0 for a scalar, 1 for [1, 2].
std::size_t nesting_depth(const Value& value);

}  // namespace vantorel
