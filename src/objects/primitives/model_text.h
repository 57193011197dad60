#pragma once
// Text of the model files that primitives generate: lines joined by single line feeds with none
// after the last, numbers written as the record holds them (1 stays "1", 0.1 stays "0.1") or,
// when computed, as the shortest text of the double ("0.5", "1.0").
#include <string>
#include <string_view>

#include "value/value.h"

namespace vantorel {

class ModelText {
 public:
  ModelText& line(int indent, std::string_view text);
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// A record value as the file shows it: an integer's digits or a float's shortest text.
std::string number_text(const Value& number);
// A computed value, always with a fraction or an exponent; throws naming `what` when not finite.
std::string computed_text(double value, const std::string& what);

// Copies of record values that become model-file numbers, checked to be finite numbers (or a
// list of three); throws naming the key and the value otherwise.
Value model_number(const Value& record, const std::string& key);
Value model_vector3(const Value& record, const std::string& key);

}  // namespace vantorel
