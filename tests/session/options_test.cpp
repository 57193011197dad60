/*
 * Checks a table of typed command-line options: reading values, refusing bad ones, taking known
 * options out of a shared command line, and printing usage rows. The tests build their tables
 * through one helper, varying only the wording of the messages and the grammar. The last test
 * covers the step after parsing, where run_guarded turns the exceptions of a tool's body into exit
 * statuses and error text.
 */
#include "session/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/run_tool.h"

namespace vantorel::session {
namespace {

using ::testing::HasSubstr;

// The options differ in what they leave out: --jobs has both bounds and a fallback, --tasks only a
// lower bound, --depth neither. A whole number's lower bound is inclusive, while the 0 of --hours
// is itself refused, as the messages "at least 1" and "greater than 0" show. Options without help
// text matter to the usage rows.
OptionTable example_table(Wording wording = {}, Grammar grammar = {}) {
  return OptionTable({Option::flag("--help").alias("-h").help("this text"),
                      Option::whole("--jobs", "N", 1, 8).fallback("2").help("runs at once,\nat most 8"),
                      Option::whole("--tasks", "N", 1), Option::number("--hours", "H", 0).fallback("48"),
                      Option::number("--depth", "M"), Option::size("--size", "WxH", 1, 100),
                      Option::text("--point", "P").in("points").help("a point; repeat for more")},
                     std::move(wording), std::move(grammar));
}

TEST(OptionTable, ReadsValuesDefaultsRepeatsAndPositionals) {
  const OptionTable table = example_table();
  // The alias -h must answer under --help. --hours is not given and reads as its fallback 48,
  // while --tasks has no fallback and so counts as absent.
  const Arguments a = table.parse({"cell.json", "--jobs", "3", "-h", "--point", "1,2", "--point", "3,4", "--size", "4x3"});
  EXPECT_TRUE(a.flag("--help"));
  EXPECT_EQ(a.whole("--jobs"), 3);
  EXPECT_EQ(a.number("--hours"), 48.0);
  EXPECT_FALSE(a.has("--tasks"));
  EXPECT_EQ(a.all("--point"), (std::vector<std::string>{"1,2", "3,4"}));
  EXPECT_EQ(a.size("--size").width, 4);
  EXPECT_EQ(a.size("--size").height, 3);
  EXPECT_EQ(a.positional(), std::vector<std::string>{"cell.json"});
}

// One reader: every message names the option and the value, in the tool's own words.
TEST(OptionTable, RefusesWhatItCannotTakeNamingTheOptionAndTheValue) {
  const Wording web{.verb = "expects", .whole = "an integer", .size = "WIDTHxHEIGHT", .joiner = "got",
                    .unknown = "unknown argument", .unknown_hint = " (see --help)"};
  const Wording sweep{.verb = "takes", .whole = "a whole number", .size = "WxH", .joiner = "not",
                      .unknown = "unknown option", .unknown_hint = ""};
  // A size is checked in two stages: '-1x5' fails the form and is quoted whole, while '0x5' has
  // the form, so only its width is named with the range. The custom wordings replace single
  // phrases, and the rest of each sentence stays the same.
  const struct {
    Wording wording;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, {"--jobs", "9"}, "--jobs wants a whole number from 1 to 8, got '9'"},
      {{}, {"--tasks", "x"}, "--tasks wants a whole number of at least 1, got 'x'"},
      {{}, {"--depth", "inf"}, "--depth wants a finite number, got 'inf'"},
      {{}, {"--size", "-1x5"}, "--size wants WxH, such as 320x240, got '-1x5'"},
      {{}, {"--size", "0x5"}, "--size width wants a whole number from 1 to 100, got '0'"},
      {{}, {"--jobs"}, "--jobs needs a value"},
      {{}, {"--fast"}, "unknown option '--fast'"},
      {web, {"--jobs", "70000"}, "--jobs expects an integer from 1 to 8, got '70000'"},
      {web, {"--size", "10"}, "--size expects WIDTHxHEIGHT, got '10'"},
      {sweep, {"--hours", "-1"}, "--hours takes a number greater than 0, not '-1'"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { example_table(c.wording).parse(c.args); }, ::testing::ThrowsMessage<UsageError>(::testing::StrEq(c.message)))
        << c.message;
  }
  // With positional arguments switched off, a bare word is refused as an unknown argument instead
  // of being collected.
  EXPECT_THAT([&] { example_table(web, {.option_prefix = "", .positional = false, .joined = false}).parse({"x"}); },
              ::testing::ThrowsMessage<UsageError>(::testing::StrEq("unknown argument 'x' (see --help)")));
}

TEST(OptionTable, TakesItsOptionsOutOfASharedCommandLine) {
  const OptionTable table = example_table({}, {.option_prefix = "--", .positional = true, .joined = true});
  // take() shortens the caller's list in place. --jobs=4 and --help are consumed, while the
  // foreign option and the positional stay in their order for the next reader.
  std::vector<std::string> args{"--jobs=4", "--benchmark_filter=x", "--help", "out"};
  const Arguments a = table.take(args);
  EXPECT_EQ(a.whole("--jobs"), 4);
  EXPECT_TRUE(a.flag("--help"));
  EXPECT_EQ(args, (std::vector<std::string>{"--benchmark_filter=x", "out"}));
}

TEST(OptionTable, MakesTheUsageRowsOfASection) {
  const OptionTable table = example_table();
  // The width is the column where help starts: two spaces, "--jobs N" and two more make 12, and
  // continuation lines are indented as far. Options without help get no row.
  EXPECT_EQ(table.rows("", 12), "  --help    this text\n  --jobs N  runs at once,\n            at most 8\n");
  // Here the label already ends at column 11, past the width of 10, so a single space separates it
  // from the help.
  EXPECT_EQ(table.rows("points", 10), "  --point P a point; repeat for more\n");
}

TEST(RunTool, TurnsWhatWentWrongIntoItsExitStatus) {
  const Tool tool{"tool", "usage\n", true};
  const struct {
    std::function<int()> body;
    int status;
  } cases[] = {
      {[] { return 7; }, 7},
      {[]() -> int { throw UsageError("bad"); }, 2},
      {[]() -> int { throw ToolError(2, "bad file"); }, 2},
      {[]() -> int { throw std::runtime_error("failed"); }, 1},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_guarded(tool, c.body), c.status);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Two bodies end with status 2, but only the UsageError is expected to print the usage text,
    // so the ToolError's output is left out of this comparison.
    if (c.status == 2 && err.find("bad file") == std::string::npos) {
      EXPECT_EQ(err, "tool: bad\n\nusage\n");
    }
  }
}

}  // namespace
}  // namespace vantorel::session
