/*
 * Checks the JSON reader and writer against each other and against fixed texts. parse_json must
 * keep key order, the difference between integers and floats, and full float precision, and must
 * place its errors by line and column. to_json is tested in its one-line Reply style and its
 * indented File style, and with a byte limit that has to stop it early. The last test sends texts
 * through both directions. Failures arrive as JsonError, or as JsonTooLarge when the limit is
 * passed.
 */
#include "value/json.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(JsonReader, TypesOrderAndSpecialNumbers) {
  const Value v = parse_json(
      R"({"b": 1, "a": 1.0, "c": [1e2, -0, 2.5E-3, NaN, Infinity, -Infinity], "d": null, "e": true, "s": "\u00e9\ud83d\ude00\n"})");
  const Record& r = v.as_record();
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"b", "a", "c", "d", "e", "s"}));
  EXPECT_TRUE(r.at("b").is_int());
  EXPECT_TRUE(r.at("a").is_float());
  const List& c = r.at("c").as_list();
  // The exponent alone makes 1e2 a float, while -0 below has neither fraction nor exponent and so
  // reads as the integer 0.
  EXPECT_EQ(c[0], Value(100.0));
  EXPECT_EQ(c[1], Value(0));
  EXPECT_EQ(c[2], Value(0.0025));
  // NaN is unequal to itself, so this element can't be checked with EXPECT_EQ like its neighbours.
  EXPECT_TRUE(std::isnan(c[3].as_number()));
  EXPECT_EQ(c[4], Value(INFINITY));
  EXPECT_EQ(c[5], Value(-INFINITY));
  EXPECT_TRUE(r.at("d").is_none());
  EXPECT_EQ(r.at("s"), Value("é\xf0\x9f\x98\x80\n"));
}

TEST(JsonReader, LaterDuplicateWinsInTheFirstPlace) {
  const Value v = parse_json(R"({"x": 1, "y": 2, "x": {"z": 3}})");
  EXPECT_EQ(v.as_record().keys(), (std::vector<std::string>{"x", "y"}));
  // The second x replaces the whole value, yet x stays ahead of y because its place was fixed at
  // its first appearance.
  EXPECT_EQ(v.as_record().at("x"), Value(Record{{"z", 3}}));
}

TEST(JsonReader, FullPrecisionFloats) {
  EXPECT_EQ(parse_json("0.30000000000000004").as_number(), 0.1 + 0.2);
  // This value lies just below the smallest normal double, and the next one is the largest finite
  // double, so both ends of the range are read without rounding to zero or infinity.
  EXPECT_EQ(parse_json("2.2250738585072011e-308").as_number(), 2.2250738585072011e-308);
  EXPECT_EQ(parse_json("1.7976931348623157e+308").as_number(), 1.7976931348623157e+308);
}

TEST(JsonReader, ErrorsNameThePosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"a\": 1,\n  \"b\" 2}", "line 2 column 7"},
      {"[1, 2", "line 1 column 6"},
      {"{} x", "line 1 column 4"},
      {"", "line 1 column 1"},
      {"\"\xff\"", "line 1"},
      {"99999999999999999999", "integer out of range"},
      {"[1,]", "line 1"},
      {R"(["\ude00"])", "unpaired surrogate"},
      {R"({"\ud800x": 1})", "surrogate"},
  };
  for (const auto& [text, where] : cases) {
    try {
      parse_json(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
    }
  }
  // Nesting this deep must end in an ordinary exception, not in an exhausted call stack.
  EXPECT_THROW(parse_json(std::string(100000, '[')), JsonError);
}

TEST(JsonWriter, ReplyForm) {
  // 1e16 and 1e15 stand on either side of the point where floats change to exponent form, and the
  // text mixes characters that need escapes with a slash that needs none.
  const Value v(Record{{"name", "cube"},
                       {"pos", Value::list({0, 0.5, 1e-05})},
                       {"rot", Value::tuple({1.0, 1e16, 1e15})},
                       {"x", Value()},
                       {"ok", false},
                       {"empty", Value::record()},
                       {"none", Value::list()},
                       {"text", "é\"\\\x01\x7f😀/"},
                       {"specials", Value::list({NAN, INFINITY, -INFINITY})}});
  EXPECT_EQ(to_json(v, JsonStyle::Reply),
            R"({"name": "cube", "pos": [0, 0.5, 1e-05], "rot": [1.0, 1e+16, 1000000000000000.0], "x": null, )"
            R"("ok": false, "empty": {}, "none": [], "text": "\u00e9\"\\\u0001\u007f\ud83d\ude00/", )"
            R"("specials": [NaN, Infinity, -Infinity]})");
}

TEST(JsonWriter, FileForm) {
  const Value v(Record{{"a", Value::list({1, Value::record()})}, {"b", Value(Record{{"c", "d"}})}, {"e", Value::list()}});
  // Each level adds two blanks, but an empty list or record stays closed on its own line.
  EXPECT_EQ(to_json(v, JsonStyle::File),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": \"d\"\n  },\n  \"e\": []\n}");
}

TEST(JsonWriter, ByteStringsAreAnError) {
  EXPECT_THROW(to_json(Value::list({Value::bytes("x")}), JsonStyle::Reply), JsonError);
}

// A list of `n` references to `item`: lists are shared, so the value is small while its text
// is n times the item's.
Value repeated(const Value& item, int n) { return Value(List(static_cast<std::size_t>(n), item)); }

TEST(JsonWriter, StopsAsSoonAsTheTextPassesItsLimit) {
  const Value small = Value::list({1, "two", Value::record()});
  // 10^9 zeros three levels deep: gigabytes of text from a few kilobytes of value.
  const Value huge = repeated(repeated(repeated(Value(0), 1000), 1000), 1000);
  // Its length sets the boundary cases: a limit of exactly this size must pass and one byte less
  // must fail.
  const std::string small_file = to_json(small, JsonStyle::File);
  const struct {
    const char* what;
    const Value& value;
    JsonStyle style;
    std::size_t limit;
    bool fits;
  } cases[] = {
      {"no limit", small, JsonStyle::File, SIZE_MAX, true},
      {"exactly the limit", small, JsonStyle::File, small_file.size(), true},
      {"one byte over", small, JsonStyle::File, small_file.size() - 1, false},
      {"huge, indented", huge, JsonStyle::File, 1 << 20, false},
      {"huge, one line", huge, JsonStyle::Reply, 1 << 20, false},
      {"huge, nothing allowed", huge, JsonStyle::Reply, 0, false},
  };
  for (const auto& c : cases) {
    try {
      const std::string text = to_json(c.value, c.style, c.limit);
      EXPECT_TRUE(c.fits) << c.what;
      EXPECT_LE(text.size(), c.limit) << c.what;
    } catch (const JsonTooLarge& e) {
      EXPECT_FALSE(c.fits) << c.what;
      EXPECT_EQ(e.limit(), c.limit) << c.what;
      EXPECT_GT(e.written(), c.limit) << c.what;
      // The slack of 64 bytes covers the last piece written before the check. With a limit of 0
      // the count must therefore lie between 1 and 64, which a writer that measured its text at
      // the end could not meet.
      EXPECT_LE(e.written(), c.limit + 64) << c.what << ": the writer stopped at the limit";
      EXPECT_EQ(std::string(e.what()), "the JSON text passes " + std::to_string(c.limit) + " bytes") << c.what;
    }
  }
}

TEST(Json, RoundTrips) {
  const char* texts[] = {
      R"({"objects": [{"kind": "Cube", "pos": [0.1, -2, 3e-07], "scale": 1.0}], "workflow": {"n": {"next": null}}})",
      R"([true, false, null, "x", [], {}, -0.0, 123456789012345678])",
  };
  for (const char* text : texts) {
    const Value first = parse_json(text);
    for (JsonStyle style : {JsonStyle::Reply, JsonStyle::File}) {
      const std::string written = to_json(first, style);
      // Text that was written once must survive another trip byte for byte, in either style.
      EXPECT_EQ(to_json(parse_json(written), style), written);
      EXPECT_EQ(parse_json(written), first);
    }
  }
  // This text is already laid out in Reply form, so even the first trip may not change it.
  EXPECT_EQ(to_json(parse_json(texts[0]), JsonStyle::Reply), texts[0]);
}

}  // namespace
}  // namespace vantorel
