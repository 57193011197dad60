#pragma once
// A tool's command line, declared: one table of its options (name, value kind, default, help),
// one reader of their values whose errors name the option and the value, and the rows of the
// usage text, made from the same table.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::session {

// A command line the tool cannot use: run_tool() prints its message (and the usage) and ends
// with status 2.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How a tool words what it cannot take: "<option> <verb> <what>, <joiner> '<value>'", and
// "<unknown> '<argument>'<unknown_hint>". Each tool keeps the words its users know.
struct Wording {
  std::string verb = "wants";
  std::string whole = "a whole number";
  std::string size = "WxH, such as 320x240";
  std::string joiner = "got";
  std::string unknown = "unknown option";
  std::string unknown_hint;
};

struct Size {
  std::int64_t width = 0, height = 0;
};

// One entry of the table. Made by the named constructors, then refined:
//   Option::whole("--jobs", "N", 1, 256).help("runs at once").fallback("1")
struct Option {
  enum class Kind { flag, text, whole, number, size };

  static Option flag(std::string name);
  static Option text(std::string name, std::string value_name);
  // A whole number from `low` to `high`.
  static Option whole(std::string name, std::string value_name, std::int64_t low,
                      std::int64_t high = std::numeric_limits<std::int64_t>::max());
  // A finite number, greater than `above` when that is finite.
  static Option number(std::string name, std::string value_name,
                       double above = -std::numeric_limits<double>::infinity());
  // "WxH", each side a whole number from `low` to `high`.
  static Option size(std::string name, std::string value_name, std::int64_t low, std::int64_t high);

  // The usage row's text; a line feed starts a line under the first. Without it, no row.
  Option& help(std::string text);
  // The value when the option is not given, written as on the command line.
  Option& fallback(std::string value);
  Option& alias(std::string other_name);
  // The group of rows it is listed in (OptionTable::rows).
  Option& in(std::string section_name);

  std::string name;
  Kind kind = Kind::text;
  std::string value_name;
  std::string help_text;
  std::optional<std::string> default_value;
  std::int64_t low = 0, high = 0;
  double above = 0;
  std::vector<std::string> aliases;
  std::string section;
};

class OptionTable;

// What a command line gave: the values of the options (as written, already checked) and the
// positional arguments.
class Arguments {
 public:
  bool has(std::string_view name) const { return values_.contains(std::string(name)); }
  bool flag(std::string_view name) const { return has(name); }
  // The last value given, else the option's fallback; throws std::logic_error for neither.
  const std::string& text(std::string_view name) const;
  std::int64_t whole(std::string_view name) const;
  double number(std::string_view name) const;
  Size size(std::string_view name) const;
  // Every value given, in order (for an option that may be repeated).
  std::vector<std::string> all(std::string_view name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  friend class OptionTable;
  const OptionTable* table_ = nullptr;
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// How the arguments of a command line are told apart.
struct Grammar {
  // An argument that is no option of the table but starts with this is refused as unknown.
  std::string option_prefix = "--";
  // Other arguments are positional, or refused as unknown too.
  bool positional = true;
  // Values joined to their option by "=" ("--seeds=5"), as a benchmark's command line has them.
  bool joined = false;
};

class OptionTable {
 public:
  OptionTable(std::vector<Option> options, Wording wording = {}, Grammar grammar = {});

  // Reads `args` (without the program name); throws UsageError naming the argument at fault.
  Arguments parse(const std::vector<std::string>& args) const;
  // Reads the options of the table out of `args` and leaves the rest there, for a command line
  // that another reader shares.
  Arguments take(std::vector<std::string>& args) const;
  // The usage rows of a section: "  --name VALUE" in a column of `width`, then the help.
  std::string rows(std::string_view section = "", std::size_t width = 21) const;

  // The one reader of values, with errors naming the option and the value.
  std::int64_t whole(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high) const;
  double number(std::string_view option, std::string_view text, double above) const;
  Size size(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high) const;

  const Option& option(std::string_view name) const;

 private:
  const Option* find(std::string_view argument) const;
  void check(const Option& option, std::string_view value) const;
  Arguments read(std::vector<std::string>& args, bool strict) const;

  std::vector<Option> options_;
  Wording wording_;
  Grammar grammar_;
};

}  // namespace vantorel::session
