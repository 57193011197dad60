#pragma once
// The functions that a workflow node may name, per kind of the node's object.
#include <string_view>

namespace vantorel {

// True when `fun` is one of the functions of `kind`; a kind without signals has none.
bool has_signal(std::string_view kind, std::string_view fun);

}  // namespace vantorel
