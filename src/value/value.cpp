/*
 * Checks, copies, compares and measures dynamic values that rest on one variant, data_. An
 * accessor first tests the held type and throws std::invalid_argument on a mismatch, so the
 * std::get after it cannot fail. Lists and records sit behind shared pointers: the accessors reach
 * into the shared object, while deep_copy() and operator== walk its contents recursively. The free
 * functions at the end build on the same accessors.
 */
#include "value/value.h"

#include <algorithm>
#include <stdexcept>

namespace vantorel {
namespace {

[[noreturn]] void wrong_type(const char* expected, const Value& v) {
  throw std::invalid_argument(std::string("expected ") + expected + ", got " + v.type_name());
}

}  // namespace

bool Tuple::operator==(const Tuple& other) const { return items == other.items; }

// Defined here because Record is still incomplete where the header defines Value, and make_shared
// needs the whole type.
Value::Value(Record r) : data_(std::make_shared<Record>(std::move(r))) {}

Value Value::record() { return Value(std::make_shared<Record>()); }

const char* Value::type_name() const {
  // Indexed by the variant's index, so the order must match both the alternatives of data_ and the
  // Type enumerators: an integer has index 2 and reads "integer".
  static constexpr const char* names[] = {"none", "bool", "integer", "float", "string",
                                          "byte string", "list", "tuple", "record"};
  return names[data_.index()];
}

bool Value::as_bool() const {
  if (!is_bool()) wrong_type("a bool", *this);
  return std::get<bool>(data_);
}

std::int64_t Value::as_int() const {
  if (!is_int()) wrong_type("an integer", *this);
  return std::get<std::int64_t>(data_);
}

double Value::as_number() const {
  // Integers beyond 2^53 in magnitude may be rounded by this conversion.
  if (is_int()) return static_cast<double>(std::get<std::int64_t>(data_));
  if (!is_float()) wrong_type("a number", *this);
  return std::get<double>(data_);
}

const std::string& Value::as_string() const& {
  if (!is_string()) wrong_type("a string", *this);
  return std::get<std::string>(data_);
}

const std::string& Value::as_bytes() const& {
  if (!is_bytes()) wrong_type("a byte string", *this);
  return *std::get<Bytes>(data_).data;
}

// The pointer from list_ptr() is a temporary, but data_ still owns the list, so the reference
// stays good while this value holds it.
List& Value::as_list() const& { return *list_ptr(); }

const std::vector<Value>& Value::as_tuple() const& {
  if (!is_tuple()) wrong_type("a tuple", *this);
  return std::get<Tuple>(data_).items;
}

Record& Value::as_record() const& { return *record_ptr(); }

const std::vector<Value>& Value::items() const& {
  if (is_list()) return *std::get<std::shared_ptr<List>>(data_);
  if (is_tuple()) return std::get<Tuple>(data_).items;
  wrong_type("a list or a tuple", *this);
}

// The rvalue overloads go through the const& ones, which check the type, and copy the referred
// object into the return value before the temporary is gone.
std::string Value::as_string() && { return static_cast<const Value&>(*this).as_string(); }
std::string Value::as_bytes() && { return static_cast<const Value&>(*this).as_bytes(); }
List Value::as_list() && { return static_cast<const Value&>(*this).as_list(); }
std::vector<Value> Value::as_tuple() && { return static_cast<const Value&>(*this).as_tuple(); }
Record Value::as_record() && { return static_cast<const Value&>(*this).as_record(); }
std::vector<Value> Value::items() && { return static_cast<const Value&>(*this).items(); }

std::shared_ptr<List> Value::list_ptr() const {
  if (!is_list()) wrong_type("a list", *this);
  return std::get<std::shared_ptr<List>>(data_);
}

std::shared_ptr<Record> Value::record_ptr() const {
  if (!is_record()) wrong_type("a record", *this);
  return std::get<std::shared_ptr<Record>>(data_);
}

// Copies children first and wraps them in a new container. A list reached by two paths becomes two
// separate lists, and a container that holds itself would never finish. Plain values fall to the
// default branch, where byte strings still share their immutable bytes.
Value Value::deep_copy() const {
  switch (type()) {
    case Type::List: {
      List copy;
      copy.reserve(as_list().size());
      for (const Value& v : as_list()) copy.push_back(v.deep_copy());
      return Value(std::move(copy));
    }
    case Type::Tuple: {
      std::vector<Value> copy;
      copy.reserve(as_tuple().size());
      for (const Value& v : as_tuple()) copy.push_back(v.deep_copy());
      return tuple(std::move(copy));
    }
    case Type::Record: {
      Record copy;
      for (const auto& [key, v] : as_record()) copy.set(key, v.deep_copy());
      return Value(std::move(copy));
    }
    default:
      return *this;
  }
}

// Two separately made lists [1] and [1] are equal but not the same object. Tuples have no identity
// here and are compared by content, like scalars.
bool Value::same_object(const Value& other) const {
  if (is_list() && other.is_list()) return list_ptr() == other.list_ptr();
  if (is_record() && other.is_record()) return record_ptr() == other.record_ptr();
  return *this == other;
}

// The variant's own comparison would compare shared pointers by address, so lists and records are
// compared through their contents. Tuples reach the default branch, where Tuple::operator== comes
// back here for its items.
bool Value::operator==(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::List:
      return as_list() == other.as_list();
    case Type::Record:
      return as_record() == other.as_record();
    default:
      return data_ == other.data_;
  }
}

// Answers a copy, but a list or record found under the key is still shared with the entry.
Value Record::get(std::string_view key, Value fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}

// Takes the deepest child and adds one for the container itself: [1, [2]] gives 1 for the inner
// list and 2 in total, and an empty list gives 1.
std::size_t nesting_depth(const Value& value) {
  std::size_t deepest = 0;
  if (value.is_record()) {
    for (const auto& [key, item] : value.as_record()) deepest = std::max(deepest, nesting_depth(item));
  } else if (value.is_list() || value.is_tuple()) {
    for (const Value& item : value.items()) deepest = std::max(deepest, nesting_depth(item));
  } else {
    return 0;
  }
  return deepest + 1;
}

// The reference points into the shared record, so it must not be kept once that entry may be
// changed or removed.
const Value& record_entry(const Value& record, const std::string& key, const std::string& what) {
  if (!record.is_record()) throw std::invalid_argument(what + " is not a record");
  const Value* v = record.as_record().find(key);
  if (!v) throw std::invalid_argument(what + " has no '" + key + "'");
  return *v;
}

}  // namespace vantorel
