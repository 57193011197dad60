// Reads JSON, writes it, reads that again: both writings must be equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "value/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  vantorel::Value first;
  try {
    first = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JsonError&) {
    return 0;
  }
  for (JsonStyle style : {JsonStyle::Reply, JsonStyle::File}) {
    const std::string written = to_json(first, style);
    if (to_json(parse_json(written), style) != written) std::abort();
  }
  return 0;
}
