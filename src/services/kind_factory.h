#pragma once
// Kind name to constructor: every scene object is built here, by the scene load and the editor.
#include <memory>
#include <string>
#include <vector>

#include "value/value.h"

namespace vantorel {

class Scene;
class ActiveObject;

// Builds a fully constructed object of `kind` from its own copy of `record`; throws for a kind
// outside the factory or a record the kind cannot be built from.
std::shared_ptr<ActiveObject> make_object(Scene& scene, const std::string& kind, const Value& record);
bool is_known_kind(const std::string& kind);
// Every kind the factory builds, by name.
std::vector<std::string> known_kinds();

}  // namespace vantorel
