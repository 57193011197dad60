/*
 * Gives channel tests a tree of targets whose operations record or return what reaches them, so
 * that argument binding and path lookup can be checked from outside. Each type builds its
 * operation table once, on the first call, and shares it between its objects; handlers therefore
 * get the object as self and hold no state. What a call leaves behind stands in Item::calls and
 * Root::seen. Root::member leads either straight to the child or to a resolver that takes a key.
 */
#pragma once
// A small tree of channel targets: a root with a registry of named items and a member object.
#include <array>
#include <map>
#include <memory>

#include "ops/operation.h"

namespace vantorel::channel::testing {

using ops::any_arguments_operation;
using ops::Arguments;
using ops::Member;
using ops::operation;
using ops::OperationTable;
using ops::Target;

struct Item : Target {
  explicit Item(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<std::string> calls;
  const OperationTable& operations() const override {
    static const OperationTable table{
        operation<Item>("get_name", {}, [](Item& self, const Arguments&) { return Value::list({self.name}); }),
        operation<Item>("touch", {{"what", {}, ops::Param::String}},
                        [](Item& self, const Arguments& a) {
                          self.calls.push_back(a[0].as_string());
                          return Value();
                        }),
    };
    return table;
  }
  std::string display_name() const override { return "item '" + name + "'"; }
};

struct Root : Target {
  std::map<std::string, std::unique_ptr<Item>> items;
  Item child{"member"};
  std::vector<Value> seen;

  // Adding a name again destroys its old item, so references returned earlier for that name
  // dangle. Other items stay where they are, since the map holds them by pointer.
  Item& add(const std::string& name) { return *(items[name] = std::make_unique<Item>(name)); }

  const OperationTable& operations() const override {
    static const OperationTable table{
        operation<Root>("echo", {{"a", {}}, {"b", Value(2)}, {"c", Value::list()}},
                        [](Root& self, const Arguments& a) {
                          // Holds the latest call only, and signal_any writes to the same field.
                          self.seen = a.bound;
                          return Value(Record{{"a", a[0]}, {"b", a[1]}, {"c", a[2]}});
                        }),
        operation<Root>("raw", {{"data", {}}}, [](Root&, const Arguments& a) { return a[0]; }),
        operation<Root>("flag", {{"on", Value(true), ops::Param::Bool}},
                        [](Root&, const Arguments& a) { return Value(a[0].as_bool()); }),
        operation<Root>("place", {{"n", {}, ops::Param::Count, "the count n"}, {"at", {}, ops::Param::Vec3},
                                  {"f", Value(1), ops::Param::Number}},
                        [](Root&, const Arguments& a) {
                          // The index is the parameter's place in the declaration: 0 is n, 1 is
                          // at, 2 is f.
                          const std::array<double, 3> at = a.vec3(1);
                          return Value::list({Value(a.count(0)), Value::list({at[0], at[1], at[2]}), Value(a.number(2))});
                        }),
        operation<Root>("fail", {}, [](Root&, const Arguments&) -> Value { throw std::runtime_error("boom"); }),
        any_arguments_operation<Root>("signal_any",
                                      [](Root& self, const Arguments& a) {
                                        self.seen = a.positional;
                                        // The keywords follow as one last element: two positional
                                        // values leave three elements.
                                        self.seen.push_back(a.keywords);
                                        return Value();
                                      }),
    };
    return table;
  }
  Member member(std::string_view name) override {
    if (name == "member") return {&child, {}};
    if (name == "items")
      return {nullptr, [this](const Value& key) -> Target& {
                // Searched anew at each call, so items added after the lookup of "items" are
                // found. The resolver holds this and must not outlive the root.
                auto it = items.find(key.as_string());
                if (it == items.end()) throw std::out_of_range("no item named '" + key.as_string() + "'");
                return *it->second;
              }};
    return {};
  }
  std::string display_name() const override { return "root"; }
};

}  // namespace vantorel::channel::testing
