#pragma once
// The written form of values in log lines: None, True, 0.5, 'text', b'\x00', [a, b], (a,), {'k': v}.
#include <string>

#include "value/value.h"

namespace vantorel {

std::string to_literal(const Value& value);
void append_literal(std::string& out, const Value& value);

}  // namespace vantorel
