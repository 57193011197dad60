#pragma once
// One open page (a browser tab) as the bridge sees it: somewhere to send messages.
#include <memory>
#include <string>

namespace vantorel::web {

class PageLink {
 public:
  virtual ~PageLink() = default;
  // A JSON text message.
  virtual void send_text(std::string text) = 0;
  // A binary message (a frame header followed by a JPEG); shared by every page it goes to.
  virtual void send_binary(std::shared_ptr<const std::string> bytes) = 0;
};

}  // namespace vantorel::web
