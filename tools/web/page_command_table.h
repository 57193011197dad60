#pragma once
// What a page may ask for, as a declared table: each command has its op, the fields it takes and
// what it does. The table checks a message before its command runs: an unknown op, or a field
// that is missing, of the wrong type or out of its bounds, is refused with a message naming it,
// so a handler only ever sees checked values.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"
#include "web/page_commands.h"
#include "web/page_link.h"

namespace vantorel::web {

struct PageField {
  enum class Kind { number, vec3, text, new_name };

  std::string_view name;
  Kind kind;
  double low = 0, high = 0;  // the bounds of a number and of each of a vec3's numbers

  // A finite number in [low, high].
  static PageField number(std::string_view name, double low, double high) { return {name, Kind::number, low, high}; }
  // A list of three finite numbers, each in [low, high].
  static PageField vec3(std::string_view name, double low, double high) { return {name, Kind::vec3, low, high}; }
  static PageField text(std::string_view name) { return {name, Kind::text}; }
  // A name for an object, as checked_new_name() takes it.
  static PageField new_name(std::string_view name) { return {name, Kind::new_name}; }
};

// The checked fields of one message, by name.
class PageArguments {
 public:
  double number(std::string_view name) const;
  Vec3 vec3(std::string_view name) const;
  const std::string& text(std::string_view name) const;

 private:
  friend class PageCommandTable;
  const Value& at(std::string_view name) const;
  Record fields_;
};

struct PageCommand {
  using Run = std::function<void(PageLink& page, const PageArguments& arguments)>;

  std::string_view op;
  std::vector<PageField> fields;
  Run run;
};

class PageCommandTable {
 public:
  // Throws std::logic_error for an op declared twice.
  PageCommandTable(std::initializer_list<PageCommand> commands);

  // Runs the command of the message's "op" with its checked fields. Throws std::invalid_argument
  // naming an unknown op or the first bad field; what the command throws passes unchanged.
  void dispatch(PageLink& page, const Record& message) const;
  const PageCommand* find(std::string_view op) const;

 private:
  std::vector<PageCommand> commands_;
};

}  // namespace vantorel::web
