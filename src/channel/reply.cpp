/*
 * Chooses the reply bytes by the result's type and passes them to the writer. A record or list is
 * rendered in full before its single write, so a rendering failure sends nothing, while a tuple
 * goes out element by element.
 */
#include "channel/reply.h"

#include "value/json.h"

namespace vantorel::channel {

void write_reply(const Value& result, const ReplyWriter& write) {
  switch (result.type()) {
    case Value::Type::Bytes:
      write(result.as_bytes());
      return;
    case Value::Type::Record:
    case Value::Type::List: {
      std::string text;
      try {
        text = to_json(result, JsonStyle::Reply);
      } catch (const JsonError& e) {
        throw ReplyError(std::string("the reply cannot be written as JSON: ") + e.what());
      }
      text += '\n';
      write(text);
      return;
    }
    case Value::Type::Tuple: {
      const auto& items = result.as_tuple();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_bytes())
          throw ReplyError("tuple reply element " + std::to_string(i) + " is a " + items[i].type_name() +
                           ", not a byte string");
        // No separator or line feed is added between or after elements, and an empty tuple writes
        // nothing.
        write(items[i].as_bytes());
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace vantorel::channel
