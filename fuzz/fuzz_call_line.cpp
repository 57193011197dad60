// Parses a call line, writes it back, parses that again: both writings must be equal.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "value/literal_reader.h"
#include "value/literal_writer.h"
#include "value/utf8.h"

namespace {

using namespace vantorel;

// nan and inf have a written form but no literal one.
bool writable(const Value& v) {
  if (v.is_float()) return std::isfinite(v.as_number());
  // Containers are searched to the bottom, so one nan inside a nested list is enough to skip the
  // input.
  if (v.is_list() || v.is_tuple()) {
    for (const Value& item : v.items())
      if (!writable(item)) return false;
  }
  if (v.is_record()) {
    for (const auto& entry : v.as_record())
      if (!writable(entry.second)) return false;
  }
  return true;
}

// A trailing comma follows every argument, as in root.name(1, x=2, ), so the parser has to accept
// one. Member steps become .name and lookup steps a literal key in brackets.
std::string write_call(const Call& call) {
  std::string out = call.root;
  for (const CallStep& step : call.steps)
    out += step.kind == CallStep::Kind::Member ? "." + step.name : "[" + to_literal(step.key) + "]";
  out += "." + call.operation + "(";
  for (const Value& arg : call.args) out += to_literal(arg) + ", ";
  for (const auto& [name, arg] : call.kwargs) out += name + "=" + to_literal(arg) + ", ";
  return out + ")";
}

bool all_writable(const Call& call) {
  for (const CallStep& step : call.steps)
    if (step.kind == CallStep::Kind::Lookup && !writable(step.key)) return false;
  for (const Value& arg : call.args)
    if (!writable(arg)) return false;
  for (const auto& kw : call.kwargs)
    if (!writable(kw.second)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(line)) return 0;
  Call first;
  try {
    first = parse_call_line(line);
  } catch (const ParseError&) {
    return 0;
  }
  if (!all_writable(first)) return 0;
  const std::string written = write_call(first);
  // This parse stands outside the try: a ParseError on text the writer itself produced escapes and
  // counts as a finding, while one on the raw input is an ordinary rejection.
  const std::string again = write_call(parse_call_line(written));
  // The raw line is never compared, because its spacing may differ from the writer's; the first
  // writing is the reference form.
  if (written != again) std::abort();
  return 0;
}
