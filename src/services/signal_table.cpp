/*
 * Checks a fixed table for a kind and function name; both must match exactly, and an unlisted kind
 * gives false.
 */
#include "services/signal_table.h"

#include <algorithm>
#include <vector>

namespace vantorel {

bool has_signal(std::string_view kind, std::string_view fun) {
  struct KindSignals {
    std::string_view kind;
    std::vector<std::string_view> functions;
  };
  // Built on the first call and kept for later ones; the views point at string literals, so they
  // never dangle.
  static const std::vector<KindSignals> table{
      {"Robot", {"pick_plan", "pick_move", "move", "move_relatively", "do", "pick", "place", "home"}},
      {"Camera3D", {"capture", "pose_recognize"}},
      {"Camera3DReal", {"check", "capture"}},
      {"Placer", {"generate"}},
      {"Stacker", {"generate"}},
      {"Vision", {"detect", "check"}},
  };
  for (const KindSignals& entry : table)
    if (entry.kind == kind) return std::find(entry.functions.begin(), entry.functions.end(), fun) != entry.functions.end();
  return false;
}

}  // namespace vantorel
