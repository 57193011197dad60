#pragma once
// The open pages and the messages they get: JSON objects with a "type", written as a browser
// reads them (non-finite numbers as text, byte strings as their size), and binary frames.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"
#include "web/page_link.h"

namespace vantorel::web {

// {"type": type}, for the fields of a message to be added.
Value page_message(std::string_view type);
// The value as JSON that a browser reads.
Value page_safe(const Value& v);

class PageHub {
 public:
  void add(PageLink& page) { pages_.push_back(&page); }
  void remove(PageLink& page);
  bool empty() const { return pages_.empty(); }
  std::size_t size() const { return pages_.size(); }

  void broadcast(const Value& message) const;
  void broadcast_binary(const std::shared_ptr<const std::string>& bytes) const;
  static void send(PageLink& page, const Value& message);

 private:
  std::vector<PageLink*> pages_;  // in the order they came
};

}  // namespace vantorel::web
