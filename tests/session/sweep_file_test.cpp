/*
 * Checks the loading of a sweep file, which names a scene, seeds, limits, a goal box and variants
 * that change values of the scene. The tests start from one good file and alter a single key,
 * write the text into a temporary directory and load it from there. Good input is followed through
 * to the scene record of a variant; bad input must raise a SweepFileError that names the key. The
 * seed list syntax is tested apart, without a file.
 */
#include "session/sweep_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "value/json.h"

namespace vantorel::session {
namespace {

using ::testing::HasSubstr;

const std::string scene = std::string(VANTOREL_FIXTURES) + "/../../scenes/example_cell.json";

// A good sweep file with `key` replaced by `value` (JSON text), or removed when `value` is empty.
std::string sweep_text(const std::string& key = "", const std::string& value = "") {
  // The file is built as a value and not by editing text, so that one key can be replaced or
  // erased while the rest stays good.
  Value file = parse_json(R"({"scene": ")" + scene + R"(", "data": ")" + VANTOREL_DATA + R"(", "seeds": "1-3",
    "limit": 30, "workpieces": {"sources": ["placer"]},
    "goal": {"center": [0.1, -0.24, 0.8], "size": [0.22, 0.16, 0.1]},
    "variants": [{"name": "baseline"}, {"name": "one brick", "set": {"placer.amount": 1}}]})");
  if (!key.empty()) {
    if (value.empty()) {
      file.as_record().erase(key);
    } else {
      // The replacement is parsed as JSON, so a text needs its own quotes, as in "long" with the
      // quotes included. A key that the good file lacks, such as settle or speed, is added.
      file.as_record().set(key, parse_json(value));
    }
  }
  return to_json(file, JsonStyle::File);
}

// Each test gets its own fixture and so its own directory. Repeated loads within one test write to
// the same file name.
class SweepFileTest : public ::testing::Test {
 protected:
  SweepFile load(const std::string& text) { return load_sweep_file(dir_.write_file("cell.sweep.json", text)); }
  test::TempDir dir_{"vantorel-sweep-file"};
};

TEST_F(SweepFileTest, ReadsAGoodFileAndAppliesAVariant) {
  const SweepFile sweep = load(sweep_text());
  EXPECT_EQ(sweep.seeds, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sweep.limit, 30);
  // The good file has no settle key, so 1.0 is the default.
  EXPECT_EQ(sweep.settle, 1.0);
  ASSERT_EQ(sweep.variants.size(), 2u);
  // The goal is 0.1 high around z = 0.8, so it reaches from 0.75 to 0.85: 0.76 lies inside and 0.9
  // outside.
  EXPECT_TRUE(sweep.goal.contains(0.1, -0.24, 0.76));
  EXPECT_FALSE(sweep.goal.contains(0.1, -0.24, 0.9));
  const auto amount = [&](const Value& scene_record) {
    for (const Value& o : scene_record.as_record().at("active_objects").as_list()) {
      if (o.as_record().at("name") == Value("placer")) return o.as_record().at("amount");
    }
    // An empty value makes the comparisons below fail plainly when the scene has no placer.
    return Value();
  };
  EXPECT_EQ(amount(variant_scene(sweep, sweep.variant("one brick"))), Value(1));
  EXPECT_EQ(amount(variant_scene(sweep, sweep.variant("baseline"))), Value(3));
  // This is asked after both variants were made, so a change written into the shared record would
  // show here.
  EXPECT_EQ(amount(sweep.scene_record), Value(3)) << "the scene as read stays as it was";
  EXPECT_THAT([&] { sweep.variant("two"); }, ::testing::ThrowsMessage<SweepFileError>(HasSubstr("'two'")));
}

TEST_F(SweepFileTest, ABadFileIsRefusedNamingItsKey) {
  // One key is bad in each case, so the refusal can be traced to it. The misspelt 'centre' also
  // leaves 'center' missing, and the expected message shows that the unknown key is reported
  // first. For variants the scene's own value sets the form: placer.amount is 3, so 'many' is
  // refused.
  const struct {
    std::string key, value, message;
  } cases[] = {
      {"limit", "", "'limit' is missing"},
      {"limit", "0", "'limit' must be greater than 0.0, not 0"},
      {"limit", R"("long")", "'limit' must be a finite number, not 'long'"},
      {"settle", "-1", "'settle' must be at least 0.0, not -1"},
      {"seeds", R"("5-1")", "'seeds' is bad: the seed list \"5-1\" holds the range 5-1, which runs backwards"},
      {"seeds", "[1, 2]", "'seeds' must be a text"},
      {"scene", R"("nowhere.json")", "'scene' names no readable scene file"},
      {"data", R"("no-such-folder")", "'data' names no folder"},
      {"speed", "3", "'speed' is not a key of a sweep file here"},
      {"goal", R"({"center": [0, 0], "size": [1, 1, 1]})", "'goal.center' must be a list of three numbers"},
      {"goal", R"({"center": [0, 0, 0], "size": [1, 0, 1]})", "'goal.size[1]' must be greater than 0"},
      {"goal", R"({"centre": [0, 0, 0], "size": [1, 1, 1]})", "'goal.centre' is not a key"},
      {"workpieces", R"({"sources": ["robot"]})", "'workpieces.sources[0]' must name a Placer or a Stacker"},
      {"workpieces", R"({"objects": ["nobody"]})", "'workpieces.objects[0]' names no object of the scene"},
      {"workpieces", "{}", "'workpieces' names no source and no object"},
      {"variants", "[]", "'variants' must be a non-empty list"},
      {"variants", R"([{"name": "a"}, {"name": "a"}])", "'variants[1].name' repeats the variant name 'a'"},
      {"variants", R"([{"name": "a", "set": {"placer.amout": 2}}])",
       "'variants[0].set.placer.amout' names no key of the record of 'placer'"},
      {"variants", R"([{"name": "a", "set": {"plaser.amount": 2}}])",
       "'variants[0].set.plaser.amount' names no object of the scene"},
      {"variants", R"([{"name": "a", "set": {"placer.amount": "many"}}])",
       "'variants[0].set.placer.amount' must have the form of the scene's value 3, not 'many'"},
      {"variants", R"([{"name": "a", "set": {"camera.pos": [1, 2]}}])", "'variants[0].set.camera.pos' must have the form"},
      {"variants", R"([{"name": "a", "set": {"placer.kind": "Cube"}}])", "cannot be changed by a variant"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { load(sweep_text(c.key, c.value)); }, ::testing::ThrowsMessage<SweepFileError>(HasSubstr(c.message)))
        << c.key << " = " << c.value;
  }
  // This text goes to load() directly, because sweep_text() can only produce valid JSON.
  EXPECT_THAT([&] { load("{"); }, ::testing::ThrowsMessage<SweepFileError>(HasSubstr("is not JSON")));
}

TEST(SeedList, ReadsRangesAndListsOnce) {
  EXPECT_EQ(parse_seeds("1-4"), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(parse_seeds("7"), (std::vector<int>{7}));
  // Seeds keep the order of their first appearance, and the second 3 is dropped.
  EXPECT_EQ(parse_seeds("3,1-2,3"), (std::vector<int>{3, 1, 2}));
  // The last entry is well formed but would give 1000001 seeds, so the length of a list is limited
  // too.
  for (const char* bad : {"", "a", "1-", "-3", "1--2", "2-1", "1,,2", "1.5", "0-1000000"}) {
    EXPECT_THROW(parse_seeds(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace vantorel::session
