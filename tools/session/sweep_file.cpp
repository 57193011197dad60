/*
 * Turns a JSON sweep file into a fully checked SweepFile and builds the scene record for one of
 * its variants. load_sweep_file() resolves the paths and parses the scene first, because
 * workpieces and variants are then checked against the objects in that record. The checks go
 * through a Checker, which throws at the first fault with the file and key. variant_scene() relies
 * on these checks and repeats none of them, so it needs a variant that was loaded with the same
 * sweep. parse_seeds() also works alone, on any text.
 */
#include "session/sweep_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "value/json.h"
#include "value/literal_writer.h"

namespace vantorel::session {
namespace {

namespace fs = std::filesystem;

// Errors name the file and the key path, e.g. "example.sweep.json: 'goal.size': ...".
class Checker {
 public:
  explicit Checker(fs::path file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    throw SweepFileError(file_.string() + ": '" + key + "' " + what);
  }
  [[noreturn]] void fail_value(const std::string& key, const std::string& what, const Value& value) const {
    fail(key, what + ", not " + to_literal(value));
  }

  const Record& record(const Value& v, const std::string& key) const {
    if (!v.is_record()) fail_value(key, "must be a record", v);
    return v.as_record();
  }
  // An empty `where` means the top level, where the key is named alone; otherwise an unknown key
  // "x" inside the goal is reported as "goal.x".
  void only_keys(const Record& r, const std::string& where, std::initializer_list<std::string_view> keys) const {
    for (const auto& [key, value] : r) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        fail(where.empty() ? key : where + "." + key, "is not a key of a sweep file here");
      }
    }
  }
  const Value& required(const Record& r, const std::string& where, const std::string& key) const {
    const Value* v = r.find(key);
    if (!v) fail(where.empty() ? key : where + "." + key, "is missing");
    return *v;
  }
  // `open` shuts out the bound itself: "limit" is read with 0 and true, so 0 is refused, while
  // "settle" is read with 0 and false, so 0 passes. The finite test comes first because a NaN
  // would slip through both comparisons.
  double number(const Value& v, const std::string& key, double lowest, bool open) const {
    if (!v.is_number() || !std::isfinite(v.as_number())) fail_value(key, "must be a finite number", v);
    const double n = v.as_number();
    if (open ? n <= lowest : n < lowest) {
      fail_value(key, std::string("must be ") + (open ? "greater than " : "at least ") + to_literal(Value(lowest)), v);
    }
    return n;
  }
  std::string text(const Value& v, const std::string& key) const {
    if (!v.is_string() || v.as_string().empty()) fail_value(key, "must be a non-empty string", v);
    return v.as_string();
  }
  std::array<double, 3> triple(const Value& v, const std::string& key, bool positive) const {
    if (!v.is_list() || v.as_list().size() != 3) fail_value(key, "must be a list of three numbers", v);
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
      // Any finite number is above -INFINITY, so without `positive` there is no lower bound. A
      // fault names the element, such as "goal.size[2]".
      out[i] = number(v.as_list()[i], key + "[" + std::to_string(i) + "]", positive ? 0 : -INFINITY, positive);
    }
    return out;
  }
  // An empty list passes here; read_workpieces() decides whether it is enough.
  std::vector<std::string> names(const Value& v, const std::string& key) const {
    if (!v.is_list()) fail_value(key, "must be a list of names", v);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.as_list().size(); ++i) {
      out.push_back(text(v.as_list()[i], key + "[" + std::to_string(i) + "]"));
    }
    return out;
  }

 private:
  fs::path file_;
};

std::string read_file(const fs::path& file, const std::string& what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SweepFileError("cannot read the " + what + " '" + file.string() + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The record of the scene object `name`, or nullptr.
const Value* scene_object(const Value& scene, const std::string& name) {
  // The scene must already be known to be a record, which load_sweep_file() checks before anything
  // calls this. Entries that are not records or have no text name are skipped, and the first match
  // wins. The answer points into `scene`.
  const Value* objects = scene.as_record().find("active_objects");
  if (!objects || !objects->is_list()) return nullptr;
  for (const Value& object : objects->as_list()) {
    if (!object.is_record()) continue;
    const Value* object_name = object.as_record().find("name");
    if (object_name && object_name->is_string() && object_name->as_string() == name) return &object;
  }
  return nullptr;
}

// Decides whether a variant's value may take the place of the scene's. Lists must match in length
// and element by element: for [0, 0, 1.5], [1, 2, 3] passes but [1, 2] does not. Other values need
// only the same type, so the keys inside a record are not compared.
bool same_shape(const Value& old_value, const Value& new_value) {
  if (old_value.is_number()) return new_value.is_number() && std::isfinite(new_value.as_number());
  if (old_value.is_list()) {
    if (!new_value.is_list() || new_value.as_list().size() != old_value.as_list().size()) return false;
    for (std::size_t i = 0; i < old_value.as_list().size(); ++i) {
      if (!same_shape(old_value.as_list()[i], new_value.as_list()[i])) return false;
    }
    return true;
  }
  return old_value.type() == new_value.type();
}

Variant read_variant(const Checker& check, const Value& v, const std::string& where, const Value& scene) {
  const Record& r = check.record(v, where);
  check.only_keys(r, where, {"name", "set"});
  Variant variant{check.text(check.required(r, where, "name"), where + ".name"), {}};
  const Value* set = r.find("set");
  if (!set) return variant;
  for (const auto& [path, value] : check.record(*set, where + ".set")) {
    const std::string key = where + ".set." + path;
    // The first dot divides the path: "box.size" gives object "box" and key "size", and "box.a.b"
    // gives key "a.b". Both ".size" and "box." are refused. variant_scene() splits the same way,
    // and the two must stay in step.
    const auto dot = path.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size()) {
      check.fail(key, "must be written <object name>.<record key>");
    }
    const std::string object = path.substr(0, dot), field = path.substr(dot + 1);
    const Value* record = scene_object(scene, object);
    if (!record) check.fail(key, "names no object of the scene: there is no '" + object + "'");
    // variant_scene() finds objects by name in the copy it is changing, so a new name would hide
    // the object from later paths. The kind must hold still because read_workpieces() checks it in
    // the unchanged scene.
    if (field == "kind" || field == "name") check.fail(key, "cannot be changed by a variant");
    // A variant can only replace a key the object already has, so a misspelt key is an error
    // instead of an unnoticed addition.
    const Value* old_value = record->as_record().find(field);
    if (!old_value) check.fail(key, "names no key of the record of '" + object + "'");
    if (!same_shape(*old_value, value)) {
      check.fail(key, "must have the form of the scene's value " + to_literal(*old_value) + ", not " + to_literal(value));
    }
    variant.set.emplace_back(path, value);
  }
  return variant;
}

Workpieces read_workpieces(const Checker& check, const Value& v, const Value& scene) {
  const Record& r = check.record(v, "workpieces");
  check.only_keys(r, "workpieces", {"sources", "objects"});
  Workpieces w;
  if (const Value* s = r.find("sources")) w.sources = check.names(*s, "workpieces.sources");
  if (const Value* o = r.find("objects")) w.objects = check.names(*o, "workpieces.objects");
  // Either list may be left out or empty, but not both, since a run would then have nothing to
  // follow.
  if (w.sources.empty() && w.objects.empty()) check.fail("workpieces", "names no source and no object to follow");
  for (std::size_t i = 0; i < w.sources.size(); ++i) {
    const Value* record = scene_object(scene, w.sources[i]);
    const std::string key = "workpieces.sources[" + std::to_string(i) + "]";
    if (!record) check.fail(key, "names no object of the scene: there is no '" + w.sources[i] + "'");
    // An object without a kind gets an empty Value, which equals neither name and so is refused
    // below.
    const Value kind = record->as_record().get("kind", Value());
    if (kind != Value("Placer") && kind != Value("Stacker")) {
      check.fail(key, "must name a Placer or a Stacker; '" + w.sources[i] + "' is a " + to_literal(kind));
    }
  }
  for (std::size_t i = 0; i < w.objects.size(); ++i) {
    if (!scene_object(scene, w.objects[i])) {
      check.fail("workpieces.objects[" + std::to_string(i) + "]",
                 "names no object of the scene: there is no '" + w.objects[i] + "'");
    }
  }
  return w;
}

// A bad text is reported again under the key "seeds", so the message also names the file. That
// failure is thrown from inside the handler, so this try does not catch it again, even though
// SweepFileError is itself an invalid_argument.
std::vector<int> read_seeds(const Checker& check, const Value& v) {
  try {
    if (v.is_string()) return parse_seeds(v.as_string());
  } catch (const std::invalid_argument& e) {
    check.fail("seeds", std::string("is bad: ") + e.what());
  }
  check.fail_value("seeds", "must be a text such as \"1-100\"", v);
}

// How many seeds the ranges name together, counted without listing them.
std::size_t distinct_seeds(std::vector<std::pair<int, int>> ranges) {
  // Sorting by first seed lets one pass count overlaps once. For 1-5, 3-8 and 20-20 it adds 5,
  // then 3 for 6 to 8, then 1, making 9. A range inside an earlier one, such as 3-4 after 1-10,
  // adds nothing because its start moves to 11, past its end.
  std::sort(ranges.begin(), ranges.end());
  std::size_t count = 0;
  // Starts at -1 because 0 is the lowest seed.
  long long covered = -1;  // the highest seed counted so far
  for (const auto& [first, last] : ranges) {
    const long long from = std::max<long long>(first, covered + 1);
    if (last >= from) count += static_cast<std::size_t>(last - from + 1);
    covered = std::max<long long>(covered, last);
  }
  return count;
}

}  // namespace

bool Goal::contains(double x, double y, double z) const {
  const double p[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    // Half the size lies on either side of the centre and the faces belong to the box: centre 1
    // with size 2 covers 0 to 2, both included.
    if (std::abs(p[i] - center[i]) > size[i] / 2) return false;
  }
  return true;
}

// Loading refuses repeated names, so in a loaded sweep the first match is the only one.
const Variant& SweepFile::variant(const std::string& name) const {
  for (const Variant& v : variants) {
    if (v.name == name) return v;
  }
  std::string known;
  for (const Variant& v : variants) known += (known.empty() ? "'" : ", '") + v.name + "'";
  throw SweepFileError(path.string() + " has no variant named '" + name + "' (it has " + known + ")");
}

SweepFile load_sweep_file(const fs::path& path) {
  // Made absolute at once, so the folder below, and each path built on it, no longer depends on
  // the working directory.
  const fs::path file = fs::absolute(path);
  const Checker check(file);
  Value top;
  try {
    top = parse_json(read_file(file, "sweep file"));
  } catch (const JsonError& e) {
    throw SweepFileError(file.string() + " is not JSON: " + e.what());
  }
  const Record& r = check.record(top, "(the whole file)");
  check.only_keys(r, "", {"scene", "data", "seeds", "limit", "settle", "workpieces", "goal", "variants"});

  SweepFile sweep;
  sweep.path = file;
  const fs::path folder = file.parent_path();
  // Joining with an absolute path gives that path alone, so the file may use either form. The ".."
  // parts are removed from the text without looking at symbolic links.
  sweep.scene = (folder / check.text(check.required(r, "", "scene"), "scene")).lexically_normal();
  const Value* data = r.find("data");
  // Without "data", a sweep file /work/scenes/a.json gets /work/data.
  sweep.data = (folder / (data ? check.text(*data, "data") : std::string("../data"))).lexically_normal();
  if (!fs::is_directory(sweep.data)) check.fail("data", "names no folder: '" + sweep.data.string() + "'");
  try {
    sweep.scene_record = parse_json(read_file(sweep.scene, "scene file"));
  } catch (const std::exception& e) {
    check.fail("scene", std::string("names no readable scene file: ") + e.what());
  }
  // Must come before the workpieces and variants are read, since scene_object() takes the scene as
  // a record without asking.
  if (!sweep.scene_record.is_record()) check.fail("scene", "names a file that is not a scene record");

  sweep.seeds = r.contains("seeds") ? read_seeds(check, r.at("seeds")) : parse_seeds("1-20");
  sweep.limit = check.number(check.required(r, "", "limit"), "limit", 0, true);
  sweep.settle = r.contains("settle") ? check.number(r.at("settle"), "settle", 0, false) : 1.0;
  sweep.workpieces = read_workpieces(check, check.required(r, "", "workpieces"), sweep.scene_record);

  const Record& goal = check.record(check.required(r, "", "goal"), "goal");
  check.only_keys(goal, "goal", {"center", "size"});
  // The centre may have any finite coordinates, but each size must be above zero.
  sweep.goal.center = check.triple(check.required(goal, "goal", "center"), "goal.center", false);
  sweep.goal.size = check.triple(check.required(goal, "goal", "size"), "goal.size", true);

  if (const Value* variants = r.find("variants")) {
    if (!variants->is_list() || variants->as_list().empty()) {
      check.fail_value("variants", "must be a non-empty list of records", *variants);
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < variants->as_list().size(); ++i) {
      const std::string where = "variants[" + std::to_string(i) + "]";
      Variant v = read_variant(check, variants->as_list()[i], where, sweep.scene_record);
      if (!names.insert(v.name).second) check.fail(where + ".name", "repeats the variant name '" + v.name + "'");
      sweep.variants.push_back(std::move(v));
    }
  } else {
    // This variant sets nothing, so it runs the scene as read, and callers can go through the
    // variants without a special case for none.
    sweep.variants.push_back({"default", {}});
  }
  return sweep;
}

Value variant_scene(const SweepFile& sweep, const Variant& variant) {
  // The copy keeps sweep.scene_record as it was read, so the changes of one variant do not carry
  // over into the next. The values are copied as well, which keeps variant.set apart from the
  // scene handed out.
  Value scene = sweep.scene_record.deep_copy();
  for (const auto& [path, value] : variant.set) {
    const auto dot = path.find('.');
    // Used without a null check because read_variant() has already found this object in the same
    // scene.
    const Value* record = scene_object(scene, path.substr(0, dot));
    record->as_record().set(path.substr(dot + 1), value.deep_copy());
  }
  return scene;
}

std::vector<int> parse_seeds(const std::string& text) {
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument("the seed list \"" + text + "\" " + why);
  };
  const auto number = [&](const std::string& part) {
    // Nine digits at most keep std::stoi within a 32-bit int. Only digits pass, so a sign or a
    // space is refused, as in "1, 2".
    if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw bad("holds \"" + part + "\", which is not a seed (a whole number from 0 to 999999999)");
    }
    return std::stoi(part);
  };
  std::vector<std::pair<int, int>> ranges;
  std::stringstream parts(text);
  std::string part;
  // An empty part between commas, as in "1,,2", is refused by number(), while a single comma at
  // the end yields no further part.
  while (std::getline(parts, part, ',')) {
    const auto dash = part.find('-');
    // Without a dash, substr() takes the whole part and the range is one seed. The split is at the
    // first dash, so "5-" leaves an empty end and "1-2-3" leaves "2-3", and number() refuses both.
    const int first = number(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    if (last < first) throw bad("holds the range " + part + ", which runs backwards");
    ranges.emplace_back(first, last);
  }
  if (ranges.empty()) throw bad("names no seed");
  // Counted from the ranges alone, so "0-999999999" is refused without building a list of a
  // billion seeds. Exactly kMaxRuns seeds still pass.
  if (const std::size_t count = distinct_seeds(ranges); count > kMaxRuns) {
    throw bad("names " + std::to_string(count) + " seeds; a sweep runs at most " + std::to_string(kMaxRuns));
  }
  std::vector<int> seeds;
  std::set<int> seen;
  for (const auto& [first, last] : ranges) {
    for (int s = first; s <= last; ++s) {
      // The set only tells which seeds have been seen; the list keeps the order of the text, so
      // "5,1-3,2" gives 5, 1, 2, 3.
      if (seen.insert(s).second) seeds.push_back(s);
    }
  }
  return seeds;
}

}  // namespace vantorel::session
