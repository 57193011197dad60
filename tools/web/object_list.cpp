/*
 * Keeps the last list read from the server and sends each new one to the pages; lookups between
 * reads use the stored copy.
 */
#include "web/object_list.h"

#include <stdexcept>

#include "web/page_commands.h"

namespace vantorel::web {

void ObjectList::refresh() {
  // If the call throws, the old list stays and nothing is broadcast.
  records_ = channel_.call("scene.get_active_obj_properties()").json;
  Value m = page_message("objects");
  m.as_record().set("objects", records_);
  pages_.broadcast(m);
}

// The reference points into records_, so do not hold it across a refresh().
const Record& ObjectList::record(const std::string& name) const {
  const Value* record = records_.as_record().find(name);
  if (!record) throw std::invalid_argument("no object named " + literal(Value(name)));
  return record->as_record();
}

}  // namespace vantorel::web
