/*
 * Serialises a message to JSON once and hands the same text to each page in pages_, while binary
 * frames travel as one shared buffer. Messages to one page or to all pass through page_safe()
 * first. The hub keeps bare pointers and owns no page, so a link has to be removed before it is
 * destroyed.
 */
#include "web/page_hub.h"

#include <algorithm>
#include <cmath>

#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel::web {
namespace {

std::string text_of(const Value& message) { return to_json(page_safe(message), JsonStyle::Reply); }

}  // namespace

Value page_message(std::string_view type) { return Value(Record{{"type", Value(std::string(type))}}); }

Value page_safe(const Value& v) {
  // JSON has no notation for NaN or infinity, so such a number becomes text.
  if (v.is_float() && !std::isfinite(v.as_number())) return Value(to_literal(v));
  if (v.is_bytes()) return Value("<" + std::to_string(v.as_bytes().size()) + " bytes>");
  if (v.is_list() || v.is_tuple()) {
    List items;
    for (const Value& item : v.items()) items.push_back(page_safe(item));
    return Value(std::move(items));
  }
  if (v.is_record()) {
    Record r;
    for (const auto& [key, item] : v.as_record()) r.set(key, page_safe(item));
    return Value(std::move(r));
  }
  return v;
}

void PageHub::remove(PageLink& page) { std::erase(pages_, &page); }

void PageHub::broadcast(const Value& message) const {
  // Skips the conversion too, not just the sending.
  if (pages_.empty()) return;
  const std::string text = text_of(message);
  for (PageLink* page : pages_) page->send_text(text);
}

void PageHub::broadcast_binary(const std::shared_ptr<const std::string>& bytes) const {
  for (PageLink* page : pages_) page->send_binary(bytes);
}

void PageHub::send(PageLink& page, const Value& message) { page.send_text(text_of(message)); }

}  // namespace vantorel::web
