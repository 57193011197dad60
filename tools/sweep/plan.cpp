/*
 * Turns the options and the sweep file into a fixed list of (variant, seed) pairs and all that a
 * run of one needs. The constructor does the work: it applies the overrides, numbers the pairs,
 * resolves the paths and writes one scene file per variant into a scratch folder, which the
 * destructor removes. The const methods then only look things up or build command lines, so a
 * RunSetup is usable only while its Plan lives.
 */
#include "sweep/plan.h"

#include "session/child_process.h"

#include <unistd.h>

#include <fstream>

#include "sweep/run_data.h"
#include "value/json.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// The suffixes are tried in this order, so cell.sweep.json loses both and gives cell-results. Only
// the file name is used, which puts the folder in the working directory, not beside the sweep
// file.
fs::path default_out(const fs::path& sweep_file) {
  std::string stem = sweep_file.filename().string();
  for (const char* suffix : {".json", ".sweep"}) {
    const std::string s(suffix);
    if (stem.size() > s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0) stem.resize(stem.size() - s.size());
  }
  return fs::absolute(stem + "-results");
}

// Absolute, without "." or ".." parts and without a trailing "/", so that it has a name.
fs::path folder_path(const fs::path& folder) {
  fs::path path = fs::absolute(folder).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Joins consecutive seeds into ranges: 1, 2, 3, 7, 9, 10 becomes 1-3,7,9-10. The order is kept,
// and an empty list gives an empty text.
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

Plan::Plan(const Options& options) : sweep_(session::load_sweep_file(options.sweep_file)) {
  if (options.data) sweep_.data = fs::absolute(*options.data);
  if (options.variant) {
    // Held as a value of its own, because the next line replaces the list of variants.
    const session::Variant only = sweep_.variant(*options.variant);
    sweep_.variants = {only};
  }
  const std::vector<int> seeds = options.seeds ? session::parse_seeds(*options.seeds) : sweep_.seeds;
  // Dividing the limit avoids a product that could overflow; seeds times variants exceeds it
  // exactly when seeds exceeds the rounded-down quotient.
  if (seeds.size() > session::kMaxRuns / sweep_.variants.size()) {
    throw std::invalid_argument("the sweep plans " + std::to_string(seeds.size()) + " seeds times " +
                                std::to_string(sweep_.variants.size()) + " variants, more than " +
                                std::to_string(session::kMaxRuns) + " runs: split it (--seeds, --variant)");
  }
  check_data_folder(sweep_.data);
  seeds_text_ = seeds_text(seeds);
  pairs_.reserve(seeds.size() * sweep_.variants.size());
  for (std::size_t v = 0; v < sweep_.variants.size(); ++v) {
    for (int seed : seeds) {
      // Takes the pair's index before the push. Seeds run fastest: with three seeds, the second
      // seed of the second variant has index 4.
      index_.emplace(std::pair{sweep_.variants[v].name, seed}, pairs_.size());
      pairs_.push_back({v, seed});
    }
  }
  out_ = folder_path(options.out.empty() ? default_out(sweep_.path) : fs::path(options.out));
  server_ = fs::absolute(options.server.value_or(VANTOREL_SERVER_BIN));
  if (!fs::exists(server_)) throw std::invalid_argument("no server binary at '" + server_.string() + "' (see --server)");
  // The real path of the running program, so that the commands built from it do not depend on PATH
  // or the working directory.
  self_ = fs::read_symlink("/proc/self/exe");
  scratch_ = fs::temp_directory_path() / ("vantorel-sweep-" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left. The folder is named by process,
  // so a second Plan in this process would delete the first one's scenes.
  fs::remove_all(scratch_);
  for (const session::Variant& variant : sweep_.variants) {
    // The seed 0 only completes the folder name. Scenes are added in variant order, since
    // setup_for finds them by the variant's index.
    const fs::path folder = scratch_ / "scenes" / run_folder_name(variant.name, 0);
    fs::create_directories(folder);
    scenes_.push_back(folder / sweep_.scene.filename());
    std::ofstream file(scenes_.back(), std::ios::binary);
    file << to_json(session::variant_scene(sweep_, variant), JsonStyle::File);
    if (!file) throw std::runtime_error("cannot write the scene '" + scenes_.back().string() + "'");
  }
}

Plan::~Plan() {
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // program.
  fs::remove_all(scratch_, ignored);
}

std::vector<std::string> Plan::variant_names() const {
  std::vector<std::string> names;
  for (const session::Variant& v : sweep_.variants) names.push_back(v.name);
  return names;
}

std::size_t Plan::index_of(const std::string& variant, int seed) const {
  const auto found = index_.find({variant, seed});
  // One past the last index stands for a pair outside the plan; write_results sorts by it.
  return found == index_.end() ? pairs_.size() : found->second;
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
  setup.reproduce = session::shell_line(reproduce(variant_name(pair), pair.seed));
  return setup;
}

fs::path Plan::reproduce_out(const std::string& variant, int seed) const {
  // A sibling of the output folder: /data/out with variant fast and seed 7 gives
  // /data/out-fast-seed7, so a repeated run does not meet the results of the sweep. This needs
  // out_ without a trailing slash, which folder_path sees to.
  return out_.parent_path() / (out_.filename().string() + "-" + run_folder_name(variant, seed));
}

std::vector<std::string> Plan::reproduce(const std::string& variant, int seed) const {
  return {self_.string(), sweep_.path.string(), "--seeds", std::to_string(seed), "--variant", variant,
          "--jobs", "1", "--out", reproduce_out(variant, seed).string(),
          "--server", server_.string(), "--data", sweep_.data.string()};
}

std::string Plan::task_command(const fs::path& results, int tasks) const {
  std::vector<std::string> args{self_.string(), sweep_.path.string(), "--seeds", seeds_text_};
  if (sweep_.variants.size() == 1) args.insert(args.end(), {"--variant", sweep_.variants[0].name});
  args.insert(args.end(), {"--out", results.string(), "--server", server_.string(), "--data", sweep_.data.string(),
                           "--tasks", std::to_string(tasks), "--task"});
  // Added after the quoting, since shell_line would put the $ in single quotes and the shell would
  // not expand it. It has to follow --task directly, as that option's value.
  return session::shell_line(args) + " \"$SLURM_ARRAY_TASK_ID\"";
}

}  // namespace vantorel::sweep
