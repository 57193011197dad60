#pragma once
// Declared operations: each target that the command channel or a workflow reaches exposes a table of
// operations with parameter names and defaults, and the registries or members it can step into.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace vantorel::ops {

struct Param {
  // What the argument must be; the binding checks it before the operation runs, so an operation
  // reads a typed argument with its accessor and a wrong one fails naming the parameter. Number:
  // a finite number; Count: a whole number >= 0; Vec3: three finite numbers.
  enum Type { Any, Bool, String, Number, Count, Vec3 };

  std::string name;
  std::optional<Value> fallback;  // none: the argument is required
  Type type = Any;
  // How the error of a Number, Count or Vec3 names the argument ("the number of steps n"); the
  // name when empty.
  std::string what = {};
};

struct Arguments {
  // One value per declared parameter, in declaration order.
  std::vector<Value> bound;
  // For operations that take anything (signals): what the caller gave, as given.
  std::vector<Value> positional;
  Value keywords = Value::record();

  const Value& operator[](std::size_t i) const { return bound.at(i); }
  // The value of a parameter declared Number, Count or Vec3, which the binding has checked.
  double number(std::size_t i) const { return bound.at(i).as_number(); }
  std::int64_t count(std::size_t i) const { return bound.at(i).as_int(); }
  std::array<double, 3> vec3(std::size_t i) const;
};

class Target;

struct Operation {
  std::string name;
  std::vector<Param> params;
  bool takes_anything = false;
  std::function<Value(Target&, const Arguments&)> run;
};

// Wraps a member-function-like callable of a concrete target class.
template <typename Self, typename Fn>
Operation operation(std::string name, std::vector<Param> params, Fn fn) {
  return {std::move(name), std::move(params), false,
          [fn](Target& t, const Arguments& a) -> Value { return fn(static_cast<Self&>(t), a); }};
}

// An operation that accepts any positional values and keyword entries.
template <typename Self, typename Fn>
Operation any_arguments_operation(std::string name, Fn fn) {
  return {std::move(name), {}, true,
          [fn](Target& t, const Arguments& a) -> Value { return fn(static_cast<Self&>(t), a); }};
}

class OperationTable {
 public:
  OperationTable() = default;
  OperationTable(std::initializer_list<Operation> operations);
  // A table that starts as `base` (a kind extending its base kind's operations).
  static OperationTable extending(const OperationTable& base, std::initializer_list<Operation> operations);

  // Replaces an operation of the same name, as a kind's override does.
  void add(Operation op);
  const Operation* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Operation> operations_;
};

// What a member step finds: another target (a member object), or a registry to look up in.
struct Member {
  Target* object = nullptr;
  std::function<Target&(const Value& key)> lookup;  // throws when the key is not registered
  bool exists() const { return object != nullptr || static_cast<bool>(lookup); }
};

class Target {
 public:
  virtual ~Target() = default;
  virtual const OperationTable& operations() const = 0;
  // Registries and members that a call line can step into; an empty Member when `name` is none.
  virtual Member member(std::string_view name);
  // How errors name this target: "scene", "Cube 'cube1'".
  virtual std::string display_name() const = 0;
};

}  // namespace vantorel::ops
