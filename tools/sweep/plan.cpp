#include "sweep/plan.h"

#include <unistd.h>

#include <fstream>

#include "value/json.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

fs::path default_out(const fs::path& sweep_file) {
  std::string stem = sweep_file.filename().string();
  for (const char* suffix : {".json", ".sweep"}) {
    const std::string s(suffix);
    if (stem.size() > s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0) stem.resize(stem.size() - s.size());
  }
  return fs::absolute(stem + "-results");
}

std::string seeds_text(const std::vector<int>& seeds) {
  std::string text;
  for (std::size_t i = 0; i < seeds.size();) {
    std::size_t j = i;
    while (j + 1 < seeds.size() && seeds[j + 1] == seeds[j] + 1) ++j;
    // Appended piece by piece: "," + a temporary string makes GCC 12 warn of overlap (-Wrestrict).
    if (!text.empty()) text += ',';
    text += std::to_string(seeds[i]);
    if (j > i) text.append("-").append(std::to_string(seeds[j]));
    i = j + 1;
  }
  return text;
}

}  // namespace

Plan::Plan(const Options& options) : sweep_(load_sweep_file(options.sweep_file)) {
  if (options.data) sweep_.data = fs::absolute(*options.data);
  if (options.variant) {
    const Variant only = sweep_.variant(*options.variant);
    sweep_.variants = {only};
  }
  const std::vector<int> seeds = options.seeds ? parse_seeds(*options.seeds) : sweep_.seeds;
  seeds_text_ = seeds_text(seeds);
  for (std::size_t v = 0; v < sweep_.variants.size(); ++v) {
    for (int seed : seeds) pairs_.push_back({v, seed});
  }
  out_ = options.out.empty() ? default_out(sweep_.path) : fs::absolute(options.out);
  server_ = fs::absolute(options.server.value_or(VANTOREL_SERVER_BIN));
  if (!fs::exists(server_)) throw std::invalid_argument("no server binary at '" + server_.string() + "' (see --server)");
  self_ = fs::read_symlink("/proc/self/exe");
  scratch_ = fs::temp_directory_path() / ("vantorel-sweep-" + std::to_string(getpid()));
  fs::remove_all(scratch_);
  for (const Variant& variant : sweep_.variants) {
    const fs::path folder = scratch_ / "scenes" / run_folder_name(variant.name, 0);
    fs::create_directories(folder);
    scenes_.push_back(folder / sweep_.scene.filename());
    std::ofstream file(scenes_.back(), std::ios::binary);
    file << to_json(variant_scene(sweep_, variant), JsonStyle::File);
    if (!file) throw std::runtime_error("cannot write the scene '" + scenes_.back().string() + "'");
  }
}

Plan::~Plan() {
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

std::vector<std::string> Plan::variant_names() const {
  std::vector<std::string> names;
  for (const Variant& v : sweep_.variants) names.push_back(v.name);
  return names;
}

std::size_t Plan::index_of(const std::string& variant, int seed) const {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (variant_name(pairs_[i]) == variant && pairs_[i].seed == seed) return i;
  }
  return pairs_.size();
}

RunSetup Plan::setup_for(const Pair& pair) const {
  RunSetup setup;
  setup.server = ServerSetup{server_, sweep_.data, scenes_[pair.variant]};
  setup.scratch = scratch_;
  setup.failures = out_ / "failures";
  setup.limit = sweep_.limit;
  setup.settle = sweep_.settle;
  setup.workpieces = sweep_.workpieces;
  setup.goal = sweep_.goal;
  setup.reproduce = shell_line(reproduce(pair));
  return setup;
}

std::vector<std::string> Plan::reproduce(const Pair& pair) const {
  return {self_.string(), sweep_.path.string(), "--seeds", std::to_string(pair.seed), "--variant", variant_name(pair),
          "--jobs", "1", "--out", (out_ / "reproduce" / run_folder_name(variant_name(pair), pair.seed)).string(),
          "--server", server_.string(), "--data", sweep_.data.string()};
}

std::string Plan::task_command(const fs::path& results, int tasks) const {
  std::vector<std::string> args{self_.string(), sweep_.path.string(), "--seeds", seeds_text_};
  if (sweep_.variants.size() == 1) args.insert(args.end(), {"--variant", sweep_.variants[0].name});
  args.insert(args.end(), {"--out", results.string(), "--server", server_.string(), "--data", sweep_.data.string(),
                           "--tasks", std::to_string(tasks), "--task"});
  return shell_line(args) + " \"$SLURM_ARRAY_TASK_ID\"";
}

}  // namespace vantorel::sweep
