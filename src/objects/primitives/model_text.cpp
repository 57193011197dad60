/*
 * Provides the line builder and number formatting for generated models, and the checks that record
 * values pass before they become model numbers. Validation and formatting are separate steps:
 * model_number and model_vector3 return checked copies, which number_text later prints without
 * checking again.
 */
#include "objects/primitives/model_text.h"

#include <cmath>
#include <stdexcept>

#include "value/literal_writer.h"
#include "value/number_text.h"
#include "objects/active_obj.h"

namespace vantorel {
namespace {

bool finite_number(const Value& v) { return v.is_int() || (v.is_float() && std::isfinite(v.as_number())); }

}  // namespace

ModelText& ModelText::line(int indent, std::string_view text) {
  // The feed goes in front of a line once there is text, which is why the finished text does not
  // end in one.
  if (!text_.empty()) text_ += '\n';
  text_.append(static_cast<std::size_t>(indent), ' ');
  text_ += text;
  return *this;
}

std::string number_text(const Value& number) {
  return number.is_int() ? format_int(number.as_int()) : format_finite_float(number.as_number());
}

std::string computed_text(double value, const std::string& what) {
  // Finite inputs can still give a result that is not finite, so computed values get a check of
  // their own.
  if (!std::isfinite(value)) throw std::invalid_argument(what + " is not a finite number: " + format_float(value));
  return format_finite_float(value);
}

Value model_number(const Value& record, const std::string& key) {
  const Value& v = required_key(record, key);
  if (!finite_number(v))
    throw std::invalid_argument("record key '" + key + "' must be a finite number, got " + to_literal(v));
  return v;
}

Value model_vector3(const Value& record, const std::string& key) {
  const Value& v = required_key(record, key);
  const bool three = (v.is_list() || v.is_tuple()) && v.items().size() == 3;
  if (!three || !finite_number(v.items()[0]) || !finite_number(v.items()[1]) || !finite_number(v.items()[2]))
    throw std::invalid_argument("record key '" + key + "' must be three finite numbers, got " + to_literal(v));
  // A tuple is accepted but comes back as a list, so callers handle one form.
  return Value::list(v.items());
}

}  // namespace vantorel
