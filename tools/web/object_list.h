#pragma once
// The scene's objects as last read from the server (scene.get_active_obj_properties()): each
// object's record by name. Every read goes to the pages as an "objects" message.
#include <string>

#include "value/value.h"
#include "web/page_hub.h"
#include "web/server_channel.h"

namespace vantorel::web {

class ObjectList {
 public:
  ObjectList(ServerChannel& channel, const PageHub& pages) : channel_(channel), pages_(pages) {}

  void refresh();
  // name -> record
  const Value& records() const { return records_; }
  bool empty() const { return records_.as_record().empty(); }
  bool contains(const std::string& name) const { return records_.as_record().contains(name); }
  // The record of `name`; throws std::invalid_argument naming an object that the list lacks.
  const Record& record(const std::string& name) const;

 private:
  ServerChannel& channel_;
  const PageHub& pages_;
  Value records_ = Value::record();
};

}  // namespace vantorel::web
