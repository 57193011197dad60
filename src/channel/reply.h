#pragma once
// The bytes written back for a call, decided by the type of its result.
#include <functional>
#include <stdexcept>
#include <string_view>

#include "value/value.h"

namespace vantorel::channel {

class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ReplyWriter = std::function<void(std::string_view)>;

// byte string: the bytes; record or list: one JSON line; tuple: each element's bytes in order
// (every element must be a byte string: elements before a bad one are written); else nothing.
void write_reply(const Value& result, const ReplyWriter& write);

}  // namespace vantorel::channel
