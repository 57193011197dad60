/*
 * Reads a command line against a table of options and hands out the values by name. parse() and
 * take() both go through read(), which finds each argument's option, converts the value through
 * check() just to refuse a bad one, and stores the text. The numeric getters of Arguments convert
 * that text again with the same functions, so a fallback meets the same limits, though only when
 * it is asked for. Arguments keeps a pointer to its table, so the table must outlive it and stay
 * in place. A UsageError blames the command line, a std::logic_error the tool's own code.
 */
#include "session/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace vantorel::session {
namespace {

Option make(std::string name, Option::Kind kind, std::string value_name) {
  Option o;
  o.name = std::move(name);
  o.kind = kind;
  o.value_name = std::move(value_name);
  return o;
}

// Stricter than from_chars, which would take a leading minus.
bool digits_only(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A stream writes 0 as "0", where std::to_string would give "0.000000".
std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

Option Option::flag(std::string name) { return make(std::move(name), Kind::flag, ""); }

Option Option::text(std::string name, std::string value_name) {
  return make(std::move(name), Kind::text, std::move(value_name));
}

Option Option::whole(std::string name, std::string value_name, std::int64_t low, std::int64_t high) {
  Option o = make(std::move(name), Kind::whole, std::move(value_name));
  o.low = low;
  o.high = high;
  return o;
}

Option Option::number(std::string name, std::string value_name, double above) {
  Option o = make(std::move(name), Kind::number, std::move(value_name));
  o.above = above;
  return o;
}

Option Option::size(std::string name, std::string value_name, std::int64_t low, std::int64_t high) {
  Option o = whole(std::move(name), std::move(value_name), low, high);
  o.kind = Kind::size;
  return o;
}

Option& Option::help(std::string text) {
  help_text = std::move(text);
  return *this;
}

Option& Option::fallback(std::string value) {
  default_value = std::move(value);
  return *this;
}

Option& Option::alias(std::string other_name) {
  aliases.push_back(std::move(other_name));
  return *this;
}

Option& Option::in(std::string section_name) {
  section = std::move(section_name);
  return *this;
}

const std::string& Arguments::text(std::string_view name) const {
  // Values are stored under the option's own name even when an alias was typed, so ask by that
  // name. After "--jobs 2 --jobs 4" this answers "4".
  if (const auto v = values_.find(std::string(name)); v != values_.end()) return v->second.back();
  const Option& o = table_->option(name);
  if (!o.default_value) throw std::logic_error(std::string(name) + " was not given and has no default");
  return *o.default_value;
}

std::int64_t Arguments::whole(std::string_view name) const {
  const Option& o = table_->option(name);
  return table_->whole(name, text(name), o.low, o.high);
}

double Arguments::number(std::string_view name) const {
  return table_->number(name, text(name), table_->option(name).above);
}

Size Arguments::size(std::string_view name) const {
  const Option& o = table_->option(name);
  return table_->size(name, text(name), o.low, o.high);
}

std::vector<std::string> Arguments::all(std::string_view name) const {
  const auto v = values_.find(std::string(name));
  return v == values_.end() ? std::vector<std::string>{} : v->second;
}

OptionTable::OptionTable(std::vector<Option> options, Wording wording, Grammar grammar)
    : options_(std::move(options)), wording_(std::move(wording)), grammar_(std::move(grammar)) {}

const Option& OptionTable::option(std::string_view name) const {
  if (const Option* o = find(name)) return *o;
  throw std::logic_error("no option " + std::string(name) + " in the table");
}

const Option* OptionTable::find(std::string_view argument) const {
  for (const Option& o : options_) {
    if (o.name == argument || std::find(o.aliases.begin(), o.aliases.end(), argument) != o.aliases.end()) return &o;
  }
  return nullptr;
}

Arguments OptionTable::parse(const std::vector<std::string>& args) const {
  // read() replaces the list it is given, so it works on a copy here.
  std::vector<std::string> copy = args;
  return read(copy, true);
}

Arguments OptionTable::take(std::vector<std::string>& args) const { return read(args, false); }

Arguments OptionTable::read(std::vector<std::string>& args, bool strict) const {
  Arguments out;
  out.table_ = this;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // With joined values "--seeds=5" is looked up as "--seeds"; otherwise eq is npos and the whole
    // argument is the name.
    const std::size_t eq = grammar_.joined ? arg.find('=') : std::string::npos;
    const Option* o = find(std::string_view(arg).substr(0, eq));
    if (!o) {
      const bool option_like = !grammar_.option_prefix.empty() && arg.starts_with(grammar_.option_prefix);
      if (!strict) {
        rest.push_back(arg);
      } else if (grammar_.positional && !option_like) {
        out.positional_.push_back(arg);
      } else {
        throw UsageError(wording_.unknown + " '" + arg + "'" + wording_.unknown_hint);
      }
      continue;
    }
    std::string value;
    // A flag is stored with an empty value, which is enough for has() to find it.
    if (o->kind == Option::Kind::flag) {
      if (eq != std::string::npos) throw UsageError(o->name + " takes no value, got '" + arg + "'");
    } else if (eq != std::string::npos) {
      // Split at the first "=", so a value may hold more of them: "--a=b=c" gives "b=c".
      value = arg.substr(eq + 1);
    } else if (grammar_.joined || i + 1 >= args.size()) {
      // With joined values the next argument is never borrowed: "--seeds 5" ends here.
      throw UsageError(arg + " needs a value");
    } else {
      // The next argument is taken whatever it looks like, so "-5" or even an option's name can be
      // a value.
      value = args[++i];
    }
    check(*o, value);
    out.values_[o->name].push_back(std::move(value));
  }
  // Done last, so that a UsageError leaves the caller's arguments untouched.
  args = std::move(rest);
  return out;
}

void OptionTable::check(const Option& o, std::string_view value) const {
  switch (o.kind) {
    case Option::Kind::whole:
      whole(o.name, value, o.low, o.high);
      break;
    case Option::Kind::number:
      number(o.name, value, o.above);
      break;
    case Option::Kind::size:
      size(o.name, value, o.low, o.high);
      break;
    case Option::Kind::flag:
    case Option::Kind::text:
      break;
  }
}

std::int64_t OptionTable::whole(std::string_view option, std::string_view text, std::int64_t low,
                                std::int64_t high) const {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no spaces, takes no "+" and stops at the first character that does not fit,
  // so "12x" parses as 12 and is refused because `end` falls short. A number too large for 64 bits
  // comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    // The largest int64 stands for no upper limit, so the message then names only the lower one.
    const std::string range = high == std::numeric_limits<std::int64_t>::max()
                                  ? "of at least " + std::to_string(low)
                                  : "from " + std::to_string(low) + " to " + std::to_string(high);
    throw UsageError(std::string(option) + " " + wording_.verb + " " + wording_.whole + " " + range + ", " +
                     wording_.joiner + " '" + std::string(text) + "'");
  }
  return value;
}

double OptionTable::number(std::string_view option, std::string_view text, double above) const {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the finite check. The bound itself is refused:
  // with `above` 0, "0" fails and "0.1" passes.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      !(value > above)) {
    const std::string what = std::isfinite(above) ? "a number greater than " + number_text(above) : "a finite number";
    throw UsageError(std::string(option) + " " + wording_.verb + " " + what + ", " + wording_.joiner + " '" +
                     std::string(text) + "'");
  }
  return value;
}

Size OptionTable::size(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high) const {
  // Only the first "x" splits, so "320x240x2" leaves "240x2" as the height and is refused; without
  // an "x" the height is empty and refused too.
  const std::size_t x = text.find('x');
  const std::string_view width = text.substr(0, x), height = x == std::string_view::npos ? "" : text.substr(x + 1);
  if (!digits_only(width) || !digits_only(height)) {
    throw UsageError(std::string(option) + " " + wording_.verb + " " + wording_.size + ", " + wording_.joiner + " '" +
                     std::string(text) + "'");
  }
  return {whole(std::string(option) + " width", width, low, high), whole(std::string(option) + " height", height, low, high)};
}

std::string OptionTable::rows(std::string_view section, std::size_t width) const {
  std::string out;
  for (const Option& o : options_) {
    if (o.help_text.empty() || o.section != section) continue;
    std::string row = "  " + o.name + (o.value_name.empty() ? "" : " " + o.value_name);
    // A row that fills the column still gets one space before its help: with width 21, "  --jobs
    // N" (10) is padded to 21, while a row of 25 grows to 26.
    row.resize(std::max(width, row.size() + 1), ' ');
    std::istringstream lines(o.help_text);
    std::string line;
    for (bool first = true; std::getline(lines, line); first = false) out += (first ? row : std::string(width, ' ')) + line + "\n";
  }
  return out;
}

}  // namespace vantorel::session
