/*
 * Takes a page's message to its handler: dispatch() finds the command by op, passes each declared
 * field through checked() into a PageArguments and only then runs the command, which reads the
 * values back by name. Bad input throws std::invalid_argument, while a duplicate op or a handler
 * asking for an undeclared field throws std::logic_error.
 */
#include "web/page_command_table.h"

#include <algorithm>
#include <stdexcept>

#include "value/literal_writer.h"

namespace vantorel::web {
namespace {

Value checked(const Record& message, const PageField& field) {
  switch (field.kind) {
    case PageField::Kind::number:
      return Value(finite_number(message, field.name, field.low, field.high));
    case PageField::Kind::vec3: {
      const Vec3 v = finite_vec3(message, field.name, field.low, field.high);
      return Value(List{Value(v[0]), Value(v[1]), Value(v[2])});
    }
    case PageField::Kind::text:
      return Value(text_of(message, field.name));
    case PageField::Kind::new_name:
      return Value(checked_new_name(text_of(message, field.name)));
  }
  // Reached only if kind holds a value outside the enum.
  throw std::logic_error("a page field of no known kind");
}

}  // namespace

const Value& PageArguments::at(std::string_view name) const {
  const Value* v = fields_.find(name);
  if (!v) throw std::logic_error("the command declares no field '" + std::string(name) + "'");
  return *v;
}

double PageArguments::number(std::string_view name) const { return at(name).as_number(); }

Vec3 PageArguments::vec3(std::string_view name) const {
  // No length check is needed, as checked() stores exactly three numbers for a vec3 field.
  const List& v = at(name).as_list();
  return {v[0].as_number(), v[1].as_number(), v[2].as_number()};
}

const std::string& PageArguments::text(std::string_view name) const { return at(name).as_string(); }

PageCommandTable::PageCommandTable(std::initializer_list<PageCommand> commands) : commands_(commands) {
  for (auto c = commands_.begin(); c != commands_.end(); ++c) {
    // Compares each op with those before it, so for ops a, b, a the third entry throws.
    if (std::any_of(commands_.begin(), c, [&](const PageCommand& before) { return before.op == c->op; }))
      throw std::logic_error("the page command '" + std::string(c->op) + "' is declared twice");
  }
}

const PageCommand* PageCommandTable::find(std::string_view op) const {
  const auto c = std::find_if(commands_.begin(), commands_.end(), [&](const PageCommand& command) { return command.op == op; });
  // The pointer leads into commands_ and is valid only as long as the table.
  return c == commands_.end() ? nullptr : &*c;
}

void PageCommandTable::dispatch(PageLink& page, const Record& message) const {
  const std::string op = text_of(message, "op");
  const PageCommand* command = find(op);
  if (!command) throw std::invalid_argument("unknown op " + to_literal(Value(op)));
  PageArguments arguments;
  // Fields are checked in declared order, and the first bad one throws before the handler has run.
  // Extra fields in the message are ignored.
  for (const PageField& field : command->fields) arguments.fields_.set(std::string(field.name), checked(message, field));
  command->run(page, arguments);
}

}  // namespace vantorel::web
