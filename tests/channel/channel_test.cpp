/*
 * Exercises the evaluator, the reply writer and the line buffer separately, with no socket or
 * thread. The evaluator cases register a Root under the name "root", pass text lines through
 * run(), then look at the returned value or at the arguments the Root recorded. The reply cases
 * collect the written chunks in a string. The line buffer cases alternate append() and next(),
 * since what may come out depends on what has arrived so far.
 */
#include <gtest/gtest.h>

#include "channel/evaluator.h"
#include "channel/line_buffer.h"
#include "channel/reply.h"
#include "fake_targets.h"
#include "value/json.h"

namespace vantorel::channel {
namespace {

using testing::Root;

// Parsing and evaluating share one expression, so an exception from either reaches the caller.
Value run(Evaluator& e, const std::string& line) { return e.evaluate(parse_call_line(line)); }

TEST(Evaluator, BindsPositionalKeywordAndDefaults) {
  Root root;
  Evaluator e;
  e.add_root("root", root);
  EXPECT_EQ(to_json(run(e, "root.echo(1)"), JsonStyle::Reply), R"({"a": 1, "b": 2, "c": []})");
  EXPECT_EQ(to_json(run(e, "root.echo(1, c=[3], b='x')"), JsonStyle::Reply), R"({"a": 1, "b": "x", "c": [3]})");
  // An explicit None counts as given: a stays null, while the omitted b falls back to 2.
  EXPECT_EQ(to_json(run(e, "root.echo(c=1, a=None)"), JsonStyle::Reply), R"({"a": null, "b": 2, "c": 1})");
  EXPECT_EQ(to_json(run(e, "root.flag()"), JsonStyle::Reply), "true") << "a typed default is taken as it is";
  EXPECT_EQ(to_json(run(e, "root.flag(on=False)"), JsonStyle::Reply), "false");
}

TEST(Evaluator, DefaultsAreFreshPerCall) {
  Root root;
  Evaluator e;
  e.add_root("root", root);
  run(e, "root.echo(1)");
  // Index 2 is the argument c, here the default list made for the first call. If calls shared that
  // list, the 9 would turn up in the second call.
  root.seen[2].as_list().push_back(9);
  run(e, "root.echo(1)");
  EXPECT_TRUE(root.seen[2].as_list().empty());
}

TEST(Evaluator, StepsThroughRegistriesAndMembers) {
  Root root;
  root.add("a");
  Evaluator e;
  e.add_root("root", root);
  EXPECT_EQ(run(e, "root.items['a'].get_name()"), Value::list({"a"}));
  EXPECT_EQ(run(e, "root.member.get_name()"), Value::list({"member"}));
  run(e, "root.items['a'].touch(what='x')");
  EXPECT_EQ(root.items["a"]->calls, std::vector<std::string>{"x"});
}

// The two positional values take the first two places, and the keywords arrive together as one
// record in the third, hence a size of 3.
TEST(Evaluator, AnyArgumentOperationsGetWhatWasGiven) {
  Root root;
  Evaluator e;
  e.add_root("root", root);
  run(e, "root.signal_any(1, 'two', k=3)");
  ASSERT_EQ(root.seen.size(), 3u);
  EXPECT_EQ(root.seen[2], Value(Record{{"k", 3}}));
}

TEST(Evaluator, NumbersCountsAndVectorsAreReadByTheirAccessors) {
  Root root;
  Evaluator e;
  e.add_root("root", root);
  // The vector may be a tuple or a list and its whole numbers come back as floats; the omitted f
  // becomes 1.0.
  EXPECT_EQ(run(e, "root.place(3, (1, 2.5, -3))"), Value::list({3, Value::list({1.0, 2.5, -3.0}), 1.0}));
  // Zero is the lowest count accepted; -1 is among the failures below.
  EXPECT_EQ(run(e, "root.place(at=[0, 0, 0], n=0, f=2)"), Value::list({0, Value::list({0.0, 0.0, 0.0}), 2.0}));
}

TEST(Evaluator, FailuresNameWhatIsMissing) {
  Root root;
  root.add("a");
  Evaluator e;
  e.add_root("root", root);
  // Each message is a fragment to be found in the error text, not the full text. 1e999 exceeds the
  // range of a double and becomes inf, which is how a line can carry a number that is not finite.
  const std::pair<const char*, const char*> cases[] = {
      {"nope.echo(1)", "no service object 'nope'"},
      {"root.echo()", "misses its argument 'a'"},
      {"root.echo(1, 2, 3, 4)", "takes 3 positional arguments, 4 given"},
      {"root.echo(1, a=2)", "got parameter 'a' twice"},
      {"root.echo(1, zz=2)", "has no parameter 'zz'"},
      {"root.unknown()", "root has no channel operation 'unknown'"},
      {"root.items['b'].get_name()", "no item named 'b'"},
      {"root.items.get_name()", "a lookup [key] must follow"},
      {"root.member['x'].get_name()", "which is no registry"},
      {"root.other.get_name()", "root has no member 'other'"},
      {"root.items['a'].echo(1)", "item 'a' has no channel operation 'echo'"},
      {"root.fail()", "boom"},
      {"root.items['a'].touch(5)", "touch: 'what' must be a string, got 5"},
      {"root.items['a'].touch(what=None)", "touch: 'what' must be a string, got None"},
      {"root.flag(1)", "flag: 'on' must be True or False, got 1"},
      {"root.place(-1, [0, 0, 0])", "the count n must be a whole number >= 0, got -1"},
      {"root.place(1.0, [0, 0, 0])", "the count n must be a whole number >= 0, got a value of type float"},
      {"root.place(1, [0, 0])", "at must be three numbers, got [0, 0]"},
      {"root.place(1, (0, 0, 1e999))", "at must be three finite numbers, got (0, 0, inf)"},
      {"root.place(1, [0, 0, 0], 'x')", "f must be a number, got 'x'"},
      {"root.place(1, [0, 0, 0], f=-1e999)", "f must be a finite number, got -inf"},
  };
  for (const auto& [line, message] : cases) {
    try {
      run(e, line);
      // Reached when run() returns normally, so a line that is wrongly accepted fails the test
      // too.
      ADD_FAILURE() << "no error for " << line;
    } catch (const std::exception& ex) {
      EXPECT_NE(std::string(ex.what()).find(message), std::string::npos) << line << ": " << ex.what();
    }
  }
}

// Byte strings go out raw with no newline, records and lists as one line of JSON with non-ASCII
// characters escaped, and a tuple as its byte strings joined. The other results listed write
// nothing.
TEST(Reply, BytesByResultType) {
  const std::pair<Value, std::string> cases[] = {
      {Value::bytes(std::string("\x00\x01", 2)), std::string("\x00\x01", 2)},
      {Value(Record{{"k", 1.5}}), "{\"k\": 1.5}\n"},
      {Value::list({1, "é"}), "[1, \"\\u00e9\"]\n"},
      {Value::tuple({Value::bytes("ab"), Value::bytes("cd")}), "abcd"},
      {Value("text"), ""},
      {Value(3), ""},
      {Value(true), ""},
      {Value(), ""},
  };
  for (const auto& [result, bytes] : cases) {
    std::string out;
    // Appending lets a reply arrive in several chunks; only the joined bytes are compared.
    write_reply(result, [&](std::string_view b) { out += b; });
    EXPECT_EQ(out, bytes) << to_json(Value::list({Value(result.type_name())}), JsonStyle::Reply);
  }
}

// A tuple is written element by element, so "ok" is already out when the number 1 fails, and the
// element after it is not written. A list holding a byte string fails before anything is written.
TEST(Reply, BadElementsFailAfterWhatWasWritten) {
  std::string out;
  const auto write = [&](std::string_view b) { out += b; };
  EXPECT_THROW(write_reply(Value::tuple({Value::bytes("ok"), Value(1), Value::bytes("never")}), write), ReplyError);
  EXPECT_EQ(out, "ok");
  out.clear();
  EXPECT_THROW(write_reply(Value::list({Value::bytes("x")}), write), ReplyError);
  EXPECT_EQ(out, "");
}

// The next line's text, "<none>" when no line is complete, or "<dropped N: first bytes>".
std::string next(LineBuffer& b) {
  const auto line = b.next_line();
  if (!line) return "<none>";
  // The length counts the whole dropped line, while the text holds what had arrived when it was
  // found too long.
  if (line->too_long) return "<dropped " + std::to_string(line->length) + ": " + line->text + ">";
  return line->text;
}

// Only the newline is removed, so a carriage return stays in the text. An empty line is still a
// line and differs from having none; the unfinished "three" accounts for the 5 pending bytes.
TEST(LineBuffer, CompleteLinesOnlyAndTheRestStays) {
  LineBuffer b;
  b.append("one\ntw");
  EXPECT_EQ(next(b), "one");
  EXPECT_EQ(next(b), "<none>");
  b.append("o\r\n\nthree");
  EXPECT_EQ(next(b), "two\r");
  EXPECT_EQ(next(b), "");
  EXPECT_EQ(next(b), "<none>");
  EXPECT_EQ(b.pending_bytes(), 5u);
}

TEST(LineBuffer, ALineOverTheCapIsDroppedAsItComesAndTheNextOneIsKept) {
  LineBuffer b(8);
  b.append("12345678\nabc");
  EXPECT_EQ(next(b), "12345678") << "a line of exactly the cap is kept";
  b.append("defghij");
  EXPECT_EQ(next(b), "<none>");
  EXPECT_EQ(b.pending_bytes(), 0u) << "the bytes of a line over the cap are not kept";
  b.append("klm");
  EXPECT_EQ(next(b), "<none>");
  b.append("n\nok\n");
  // The 3 bytes of "abc" and 7 more make 10, which passes the cap of 8 and fixes the text; "klm"
  // and "n" only raise the count to 14.
  EXPECT_EQ(next(b), "<dropped 14: abcdefghij>");
  EXPECT_EQ(next(b), "ok");
  b.append("far too long at once\nnext\n");
  // Here all 20 bytes came in one append, so the text shows them all: it is not cut to the cap.
  EXPECT_EQ(next(b), "<dropped 20: far too long at once>");
  EXPECT_EQ(next(b), "next");
}

}  // namespace
}  // namespace vantorel::channel
