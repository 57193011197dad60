/*
 * Covers the notation for calls and values in both directions. parse_call_line splits a line such
 * as scene.f(1) into root, steps, operation and arguments, parse_literal reads one value on its
 * own, and to_literal writes a value back as text. Tables of accepted and refused inputs fix the
 * grammar, and the last test feeds written strings to the call parser to show that the two sides
 * agree on quoting.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "value/literal_reader.h"
#include "value/literal_writer.h"

namespace vantorel {
namespace {

TEST(CallLine, RootStepsOperationAndArguments) {
  // The line is loose on purpose: blanks around dots and equals signs, commas before closing
  // brackets, and a carriage return at the end must not matter.
  const Call c = parse_call_line("  scene.active_objs_by_name['r1'] . end_effector_obj.set_pose( 1, -2.5 ,x=[1,2,],  y = {'a': (3,)},)  \r");
  EXPECT_EQ(c.root, "scene");
  // Two names and the lookup between them make three steps. The last name before the parenthesis
  // is not a step but the operation.
  ASSERT_EQ(c.steps.size(), 3u);
  EXPECT_EQ(c.steps[0].name, "active_objs_by_name");
  EXPECT_EQ(c.steps[1].kind, CallStep::Kind::Lookup);
  EXPECT_EQ(c.steps[1].key, Value("r1"));
  EXPECT_EQ(c.steps[2].name, "end_effector_obj");
  EXPECT_EQ(c.operation, "set_pose");
  ASSERT_EQ(c.args.size(), 2u);
  EXPECT_EQ(c.args[0], Value(1));
  EXPECT_EQ(c.args[1], Value(-2.5));
  ASSERT_EQ(c.kwargs.size(), 2u);
  EXPECT_EQ(c.kwargs[0].first, "x");
  EXPECT_EQ(c.kwargs[0].second, Value::list({1, 2}));
  // The comma in (3,) makes it a tuple of one; (3) would be the plain integer.
  EXPECT_EQ(c.kwargs[1].second, Value(Record{{"a", Value::tuple({3})}}));

  const Call lookup = parse_call_line("scene.active_objs[3].idle()");
  EXPECT_EQ(lookup.steps[1].key, Value(3));
  EXPECT_TRUE(lookup.args.empty());
}

TEST(CallLine, ValuesOfTheNotation) {
  // Some less obvious rules: a float too large becomes infinity, an unknown escape such as \q
  // keeps its backslash, parentheses without a comma only group, and a repeated key takes the
  // later value.
  const std::pair<const char*, Value> cases[] = {
      {"None", Value()},
      {"True", Value(true)},
      {"False", Value(false)},
      {"+7", Value(7)},
      {"- 7", Value(-7)},
      {"-9223372036854775808", Value(INT64_MIN)},
      {".5", Value(0.5)},
      {"1.", Value(1.0)},
      {"1e-05", Value(1e-05)},
      {"2.5E+3", Value(2500.0)},
      {"1e999", Value(INFINITY)},
      {"'a\\'b'", Value("a'b")},
      {"\"tab\\there\"", Value("tab\there")},
      {"'\\x41\\u00e9\\q'", Value("A\xc3\xa9\\q")},
      {"'\\ud83d\\ude00'", Value("\xf0\x9f\x98\x80")},
      {"'\\\\'", Value("\\")},
      {"'é'", Value("é")},
      {"()", Value::tuple({})},
      {"(1)", Value(1)},
      {"(1,)", Value::tuple({1})},
      {"((1, 2))", Value::tuple({1, 2})},
      {"[]", Value::list()},
      {"{'a': 1, 'a': 2, 'b': 3,}", Value(Record{{"a", 2}, {"b", 3}})},
  };
  for (const auto& [text, expected] : cases) {
    // Wrapping each text as the sole argument of a call tests the value rules through the same
    // entry point that real lines use.
    const Call c = parse_call_line(std::string("editor.f(") + text + ")");
    ASSERT_EQ(c.args.size(), 1u) << text;
    EXPECT_EQ(c.args[0], expected) << text;
  }
}

TEST(CallLine, ParseFailures) {
  // Besides broken syntax, the table holds well-formed lines that break a rule: a positional
  // argument after a named one, a repeated name, a key that is not a string, an integer one above
  // INT64_MAX, and half a surrogate pair.
  const char* cases[] = {
      "",
      "   ",
      "scene",
      "scene.play",
      "scene()",
      "scene.play()scene.play()",
      "scene.play() scene.play()",
      "scene.play().x()",
      "scene.play(x)",
      "scene.play(1+2)",
      "scene.active_objs_by_name[1][2].f()",
      "scene.play(1 2)",
      "scene.play([1, 2)",
      "scene.play((1, 2]",
      "scene.play('abc)",
      "scene.play(\"abc')",
      "scene.play(",
      "scene.play(1))",
      "scene.play(a=1, 2)",
      "scene.play(a=1, a=2)",
      "scene.play(,)",
      "scene.play(1,,2)",
      "scene.play({1: 2})",
      "scene.play(1abc)",
      "scene.play(1.2.3)",
      "scene.play(9223372036854775808)",
      "scene.play('\\x4')",
      "scene.play('\\ud800')",
      "scene[1].play()",
      "scene.[1]play()",
      "1scene.play()",
      "scene.play(a==1)",
      "scene.pl ay()",
  };
  for (const char* line : cases) EXPECT_THROW(parse_call_line(line), ParseError) << '"' << line << '"';
}

TEST(CallLine, DeepNestingIsAnErrorNotACrash) {
  EXPECT_THROW(parse_call_line("scene.f(" + std::string(100000, '[') + ")"), ParseError);
}

TEST(LiteralValue, LineBreaksMayStandBetweenTokens) {
  // Both \n and \r\n count as blank space between tokens here.
  const Value v = parse_literal("\n[ {\n  'mat' : [[1, 0],\r\n [0, 1]],\n 'score': 0.9 }\n]\n");
  ASSERT_TRUE(v.is_list());
  EXPECT_EQ(v.as_list()[0].as_record().at("mat"), Value::list({Value::list({1, 0}), Value::list({0, 1})}));
  // The input must hold exactly one value: a second one is an error, and so is none.
  EXPECT_THROW(parse_literal("[1] [2]"), ParseError);
  EXPECT_THROW(parse_literal(""), ParseError);
}

TEST(LiteralWriter, WrittenForm) {
  // Single quotes are the default. Text holding ' but no " switches to double quotes, and text
  // holding both goes back to single quotes with ' escaped. Byte strings follow the same rule.
  // Printable characters such as é stay as they are, while the control character U+0085 is written
  // \x85.
  const std::pair<Value, const char*> cases[] = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(-3), "-3"},
      {Value(1.0), "1.0"},
      {Value(1e16), "1e+16"},
      {Value(NAN), "nan"},
      {Value(-INFINITY), "-inf"},
      {Value("plain"), "'plain'"},
      {Value("it's"), "\"it's\""},
      {Value("it's \"x\""), "'it\\'s \"x\"'"},
      {Value("a\\b\n\r\t\x01\x7f"), "'a\\\\b\\n\\r\\t\\x01\\x7f'"},
      {Value("é \xc2\x85 漢"), "'é \\x85 漢'"},
      {Value::bytes(std::string("\x00\xff'a\n", 5)), "b\"\\x00\\xff'a\\n\""},
      {Value::bytes("q'\""), "b'q\\'\"'"},
      {Value::list({1, 2.5, "x"}), "[1, 2.5, 'x']"},
      {Value::tuple({}), "()"},
      {Value::tuple({1}), "(1,)"},
      {Value::tuple({1, Value()}), "(1, None)"},
      {Value(Record{{"key", Value::list()}, {"other", Value::record()}}), "{'key': [], 'other': {}}"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(to_literal(v), text);
}

TEST(LiteralWriter, StringsReadBackUnchanged) {
  const std::string samples[] = {"it's", "a\"b", "both ' and \"", "back\\slash", "ctl\x02\x1f", "ünï 😀"};
  for (const std::string& s : samples) {
    const Call c = parse_call_line("scene.f(" + to_literal(Value(s)) + ")");
    EXPECT_EQ(c.args[0], Value(s)) << s;
  }
}

}  // namespace
}  // namespace vantorel
