/*
 * Tests the parts of the web viewer that work without a running server. They cover who may make a
 * request, how the workflow runner's replies become node states and change notices, how messages
 * from a page are checked before a command runs, how frames and depth become images, and how the
 * command line is read. Most tests are tables of inputs and expected results. The RunnerState test
 * is the exception: one object lives through all its steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "value/json.h"
#include "value/literal_writer.h"
#include "web/depth_colours.h"
#include "web/http_access.h"
#include "web/jpeg_encoder.h"
#include "web/page_command_table.h"
#include "web/page_commands.h"
#include "web/runner_state.h"
#include "web/web_options.h"

namespace vantorel::web {
namespace {

TEST(HttpAccess, LoopbackAnswersOnlyItsOwnHostAndItsOwnPage) {
  // A plain request is judged by its Host header, port included. The /ws rows must also carry the
  // page's own Origin, because browsers let any page open a web socket to any host and leave the
  // check to the server.
  const AccessPolicy loopback{"", 8080, "127.0.0.1"};
  const struct {
    RequestFacts request;
    Access expected;
  } cases[] = {
      {{"/", "127.0.0.1:8080", "", "", false}, Access::allowed},
      {{"/", "localhost:8080", "", "", false}, Access::allowed},
      {{"/", "evil.example:8080", "", "", false}, Access::wrong_host},
      {{"/", "127.0.0.1:9999", "", "", false}, Access::wrong_host},
      {{"/", "", "", "", false}, Access::wrong_host},
      {{"/ws", "127.0.0.1:8080", "", "http://127.0.0.1:8080", true}, Access::allowed},
      {{"/ws", "127.0.0.1:8080", "", "http://evil.example", true}, Access::foreign_origin},
      {{"/ws", "127.0.0.1:8080", "", "", true}, Access::foreign_origin},
  };
  for (const auto& c : cases) EXPECT_EQ(check_access(loopback, c.request), c.expected) << c.request.host << " " << c.request.origin;
}

TEST(HttpAccess, AnotherLoopbackAddressAnswersRequestsForItself) {
  const struct {
    AccessPolicy policy;
    RequestFacts request;
    Access expected;
  } cases[] = {
      {{"", 8080, "127.0.0.2"}, {"/", "127.0.0.2:8080", "", "", false}, Access::allowed},
      {{"", 8080, "127.0.0.2"}, {"/", "localhost:8080", "", "", false}, Access::allowed},
      {{"", 8080, "127.0.0.2"}, {"/", "127.0.0.3:8080", "", "", false}, Access::wrong_host},
      {{"", 8080, "127.0.0.2"}, {"/", "127.0.0.2:9999", "", "", false}, Access::wrong_host},
      {{"", 8080, "127.0.0.2"}, {"/", "127.0.0.2", "", "", false}, Access::wrong_host},
      {{"", 8080, "127.0.0.2"}, {"/", "rebound.example:8080", "", "", false}, Access::wrong_host},
      {{"", 8080, "127.0.0.2"}, {"/ws", "127.0.0.2:8080", "", "http://127.0.0.2:8080", true}, Access::allowed},
      {{"", 8080, "127.0.0.2"}, {"/ws", "127.0.0.2:8080", "", "http://rebound.example:8080", true}, Access::foreign_origin},
      {{"", 8080, "::1"}, {"/", "[::1]:8080", "", "", false}, Access::allowed},
      {{"", 8080, "::1"}, {"/", "::1:8080", "", "", false}, Access::wrong_host},
      {{"", 8080, ""}, {"/", ":8080", "", "", false}, Access::wrong_host},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_access(c.policy, c.request), c.expected) << c.policy.address << " " << c.request.host << " " << c.request.origin;
  }
}

TEST(HttpAccess, OtherAddressesNeedTheTokenInTheUrlOrTheCookie) {
  // On an open address the host name no longer decides, as the rows use several. The token does,
  // taken from the query or from the cookie, wherever it stands among other entries. A near match
  // or a mere prefix counts as wrong, and even the right token does not excuse a web socket from a
  // foreign origin.
  const AccessPolicy open{"0123456789abcdef0123456789abcdef", 8080, "0.0.0.0"};
  const struct {
    RequestFacts request;
    Access expected;
  } cases[] = {
      {{"/", "10.0.0.5:8080", "", "", false}, Access::no_token},
      {{"/?token=", "10.0.0.5:8080", "", "", false}, Access::no_token},
      {{"/?token=0123456789abcdef0123456789abcdee", "10.0.0.5:8080", "", "", false}, Access::wrong_token},
      {{"/?token=0123", "10.0.0.5:8080", "", "", false}, Access::wrong_token},
      {{"/?a=1&token=0123456789abcdef0123456789abcdef", "10.0.0.5:8080", "", "", false}, Access::allowed},
      {{"/viewer.js", "host:8080", "x=1; vantorel_token=0123456789abcdef0123456789abcdef", "", false}, Access::allowed},
      {{"/viewer.js", "host:8080", "vantorel_token=bad", "", false}, Access::wrong_token},
      {{"/ws?token=0123456789abcdef0123456789abcdef", "host:8080", "", "http://other:8080", true}, Access::foreign_origin},
  };
  for (const auto& c : cases) EXPECT_EQ(check_access(open, c.request), c.expected) << c.request.target << " " << c.request.cookie;
}

TEST(HttpAccess, TokensAreFreshHexAndLoopbackIsRecognised) {
  const std::string a = make_token(), b = make_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The whole 127.x.x.x range is loopback, not just 127.0.0.1.
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(is_loopback(address)) << address;
  for (const char* address : {"0.0.0.0", "10.0.0.1", "::"}) EXPECT_FALSE(is_loopback(address)) << address;
  EXPECT_EQ(path_of("/a/b?c=d"), "/a/b");
}

TEST(RunnerState, NodeStatesComeFromTheServersReply) {
  const Value document =
      parse_json(R"({"run": "a", "declare": {"a": {"fun": "check", "next": "b", "alt": [{"err": "failed", "next": "c"}]},)"
                 R"( "b": {"fun": "detect"}, "c": {"fun": "detect"}}})");
  // The node named in the reply takes the reply's state and the others are idle. When the reply
  // names a node the document lacks, such as "gone", all three stay idle.
  const struct {
    const char* reply;
    const char* states;
  } cases[] = {
      {R"({"state": "off", "node": null})", R"({"a": "idle", "b": "idle", "c": "idle"})"},
      {R"({"state": "running", "node": "a"})", R"({"a": "running", "b": "idle", "c": "idle"})"},
      {R"({"state": "running", "node": "c"})", R"({"a": "idle", "b": "idle", "c": "running"})"},
      {R"({"state": "finished", "node": "c"})", R"({"a": "idle", "b": "idle", "c": "finished"})"},
      {R"({"state": "stopped", "node": "b"})", R"({"a": "idle", "b": "stopped", "c": "idle"})"},
      {R"({"state": "running", "node": "gone"})", R"({"a": "idle", "b": "idle", "c": "idle"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json(node_states(document, RunnerReading::of(parse_json(c.reply))), JsonStyle::Reply), c.states) << c.reply;
  // Without a document there are no nodes to report, whatever the reading says.
  EXPECT_EQ(to_json(node_states(Value(), RunnerReading{"running", "a"}), JsonStyle::Reply), "{}");
  // A reply must be a record with both fields present, state a string and node a string or null.
  // Each row breaks one of these conditions.
  for (const char* bad : {"[]", R"({"node": "a"})", R"({"state": 1, "node": "a"})", R"({"state": "running"})",
                          R"({"state": "running", "node": 3})"}) {
    try {
      RunnerReading::of(parse_json(bad));
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      // The message quotes the whole reply in literal notation, so None and single quotes appear
      // in place of JSON's null and double quotes.
      EXPECT_STREQ(e.what(), ("workflow.get_state() answered " + to_literal(parse_json(bad))).c_str());
    }
  }
}

TEST(RunnerState, TellsWhatChangedAndAsksOnceWithinItsInterval) {
  boost::asio::io_context io;
  std::vector<std::string> replies;  // the server's answers, in turn
  int asks = 0;
  std::vector<std::string> seen;
  const auto interval = std::chrono::milliseconds(30);
  RunnerState runner(
      io,
      [&] {
        // The index stops at the last reply, so a list of one answers any number of questions
        // while asks still counts them.
        const std::string reply = replies.at(std::min<std::size_t>(asks++, replies.size() - 1));
        // The word "broken" stands for a server that can't be asked. The exception must reach the
        // failure callback, not the caller.
        if (reply == "broken") throw std::runtime_error("the server has ended");
        return parse_json(reply);
      },
      interval,
      [&](bool state_changed, bool node_called) {
        // Each notice becomes one line, for example "running a state called" when the state
        // changed and a node was called at the same time.
        seen.push_back(runner.reading().state + " " + runner.reading().node + (state_changed ? " state" : "") +
                       (node_called ? " called" : ""));
      },
      [&](const std::string& what) { seen.push_back("failed: " + what); });
  // Every row is compared with the reading the row before it left behind. Going from a to b while
  // running is a call without a change of state; finishing at b is a change without a call;
  // running b again after that is both, although the node's name is the same. The first row
  // matches the initial reading, so nothing is told.
  const struct {
    const char* reply;
    const char* seen;  // "" when nothing changed
  } steps[] = {
      {R"({"state": "off", "node": null})", ""},
      {R"({"state": "running", "node": "a"})", "running a state called"},
      {R"({"state": "running", "node": "a"})", ""},
      {R"({"state": "running", "node": "b"})", "running b called"},
      {R"({"state": "finished", "node": "b"})", "finished b state"},
      {R"({"state": "running", "node": "b"})", "running b state called"},
  };
  for (const auto& step : steps) {
    replies = {step.reply};
    asks = 0;
    seen.clear();
    // refresh asks at once, without the io context running, which is why seen can be checked on
    // the next line.
    runner.refresh();
    EXPECT_EQ(seen, step.seen[0] ? std::vector<std::string>{step.seen} : std::vector<std::string>{}) << step.reply;
  }

  // Three wishes to know within the interval after a question make one more question, after it.
  replies = {R"({"state": "stopped", "node": "b"})"};
  asks = 0;
  seen.clear();
  const auto asked = std::chrono::steady_clock::now();
  // This question is the first of the two. The three wishes that follow must share one timer, and
  // io.run returns once that timer has fired and no work is left.
  runner.refresh();
  for (int i = 0; i < 3; ++i) runner.refresh_soon();
  io.run();
  EXPECT_EQ(asks, 2);
  // The clock was read before the first question, so a total of at least one interval shows that
  // the second question waited.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, interval);
  // The second answer equals the first, so it adds no notice.
  EXPECT_EQ(seen, std::vector<std::string>{"stopped b state"});

  replies = {"broken"};
  seen.clear();
  runner.refresh_soon();
  // An io_context that ran out of work stays stopped, and run would return at once without this
  // call.
  io.restart();
  io.run();
  EXPECT_EQ(seen, std::vector<std::string>{"failed: the server has ended"});
}

TEST(PageCommands, RefuseWhatWouldEndTheServer) {
  // The record holds one field for each way a value can fail: out of range, text in place of a
  // number, and a list of the wrong length.
  const Record m = parse_json(R"({"x": 1.5, "big": 1e9, "text": "3", "pos": [1, 2], "ok": [1, 2.5, -3], "s": "a'b"})").as_record();
  EXPECT_DOUBLE_EQ(finite_number(m, "x", -10, 10), 1.5);
  EXPECT_THROW(finite_number(m, "big", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_number(m, "text", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_number(m, "missing", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_vec3(m, "pos", -10, 10), std::invalid_argument);
  // Whole numbers come out as floats, so 1 is written 1.0.
  EXPECT_EQ(literal(finite_vec3(m, "ok", -10, 10)), "[1.0, 2.5, -3.0]");
  // A name with a quote in it must be quoted so that the path still reads as one lookup.
  EXPECT_EQ(object_path(text_of(m, "s")), R"(scene.active_objs_by_name["a'b"])");
  // Refused are an empty name, a line break, 65 characters, anything with a slash, and exactly "."
  // or "..". Names that merely contain or begin with dots are accepted below.
  for (const std::string& bad : std::vector<std::string>{"", "a\nb", std::string(65, 'a'), ".", "..", "../x", "a/b", "/"})
    EXPECT_THROW(checked_new_name(bad), std::invalid_argument) << bad;
  for (const std::string& good : std::vector<std::string>{"brick 2", "...", ".hidden", "a.b", "ü"}) EXPECT_EQ(checked_new_name(good), good);
}

TEST(PageCommandTable, ChecksEveryFieldBeforeItsCommandRuns) {
  // A page that drops whatever is sent to it. Its address matters too: the "frame" command
  // compares it to show that the handler receives the very page that was dispatched.
  struct : PageLink {
    void send_text(std::string) override {}
    void send_binary(std::shared_ptr<const std::string>) override {}
  } page;
  std::string ran;
  using F = PageField;
  // Each entry pairs an op with the fields it needs and a handler. The handlers read their
  // arguments without further checks, since the table has to refuse a bad message first.
  const PageCommandTable table{
      {"zoom", {F::number("f", 0.05, 20)}, [&](PageLink&, const PageArguments& a) { ran = "zoom " + literal(Value(a.number("f"))); }},
      {"move", {F::text("name"), F::vec3("pos", -1, 1)},
       [&](PageLink&, const PageArguments& a) { ran = "move " + a.text("name") + " " + literal(a.vec3("pos")); }},
      {"rename", {F::new_name("new_name")}, [&](PageLink&, const PageArguments& a) { ran = "rename " + a.text("new_name"); }},
      {"frame", {}, [&](PageLink& p, const PageArguments&) { ran = &p == &page ? "frame for the page" : "frame"; }},
  };
  // The second column is what the handler noted, or the error text if the message was refused.
  // Fields that a command doesn't declare, like "extra", are ignored, and a bad component of pos
  // is reported under the name of the whole field.
  const struct {
    const char* message;
    std::string ran_or_error;
  } cases[] = {
      {R"({"op": "zoom", "f": 2})", "zoom 2.0"},
      {R"({"op": "zoom", "f": 0})", "f must be a number from 0.05 to 20.0, got 0"},
      {R"({"op": "zoom", "f": "2"})", "f must be a number, got '2'"},
      {R"({"op": "zoom"})", "the message lacks 'f'"},
      {R"({"f": 2})", "the message lacks 'op'"},
      {R"({"op": 3})", "op must be a string, got 3"},
      {R"({"op": "fly"})", "unknown op 'fly'"},
      {R"({"op": "move", "name": "a", "pos": [0, 0.5, 1], "extra": true})", "move a [0.0, 0.5, 1.0]"},
      {R"({"op": "move", "name": 1, "pos": [0, 0, 0]})", "name must be a string, got 1"},
      {R"({"op": "move", "name": "a", "pos": [0, 0, 2]})", "pos must be a number from -1.0 to 1.0, got 2"},
      {R"({"op": "move", "name": "a", "pos": [0, 0]})", "pos must be a list of three numbers, got [0, 0]"},
      {R"({"op": "move", "pos": [0, 0, 0]})", "the message lacks 'name'"},
      {R"({"op": "rename", "new_name": "a/b"})", "a name must not be '.' or '..' nor hold '/', got 'a/b'"},
      {R"({"op": "rename", "new_name": "b"})", "rename b"},
      {R"({"op": "frame"})", "frame for the page"},
  };
  for (const auto& c : cases) {
    ran.clear();
    try {
      table.dispatch(page, parse_json(c.message).as_record());
      EXPECT_EQ(ran, c.ran_or_error) << c.message;
    } catch (const std::invalid_argument& e) {
      // ran was cleared before the call, so it is still empty only if the handler was not entered.
      EXPECT_EQ(ran, "") << c.message;
      EXPECT_EQ(e.what(), c.ran_or_error) << c.message;
    }
  }
  const auto nothing = [](PageLink&, const PageArguments&) {};
  // Two entries with the same op are refused when the table is built, before any message arrives.
  // The outer parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_THROW((PageCommandTable{{"a", {}, nothing}, {"a", {}, nothing}}), std::logic_error);
}

TEST(PageCommands, NamesAreCountedInCharactersAndBoundedInBytes) {
  std::string e64, e65, emoji64;
  // The comma joins both appends into the one statement the loop repeats. é takes two bytes and
  // the emoji four, so 64 of them make 128 and 256 bytes.
  for (int i = 0; i < 64; ++i) e64 += "\u00e9", emoji64 += "\U0001F9F1";
  e65 = e64 + "\u00e9";
  // The last row is made of bytes that can only continue a character, so counting characters by
  // their leading bytes would find none in it. It has to be refused all the same.
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {std::string(64, 'a'), true},
      {e64, true},       // 64 characters, 128 bytes
      {emoji64, true},   // 64 characters, 256 bytes
      {e65, false},
      {"a\u0085b", false},  // a control character of Latin-1's block
      {"\xff\xfe", false},  // not UTF-8
      {std::string(80, '\x80'), false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(checked_new_name(c.name), c.name) << c.name;
    } else {
      EXPECT_THROW(checked_new_name(c.name), std::invalid_argument) << c.name;
    }
  }
}

TEST(Images, JpegOfAFrameAndAColourMapOfDepth) {
  JpegEncoder jpeg(80);
  std::string out;
  // The frame is 8 by 4 pixels of four bytes each, 128 bytes in all. The size must match exactly
  // enough that the three bytes passed further down are refused.
  jpeg.encode(std::string(8 * 4 * 4, '\x80'), 8, 4, out);
  ASSERT_GT(out.size(), 4u);
  // Every JPEG stream begins with the marker bytes FF D8.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xD8);
  EXPECT_THROW(jpeg.encode("abc", 8, 4, out), std::invalid_argument);

  const float depth[] = {1.0f, 2.0f, 999.99f, 1.5f};
  std::string bytes(sizeof depth, '\0');
  // The map takes depth as raw float bytes, so the array is copied into a string without
  // conversion.
  std::memcpy(bytes.data(), depth, sizeof depth);
  const std::string rgba = depth_colour_map(bytes);
  // Each of the four depths becomes one pixel of four bytes: pixel 0 starts at index 0, pixel 1 at
  // 4 and pixel 2 at 8. Within a pixel red comes first and blue third.
  ASSERT_EQ(rgba.size(), 16u);
  EXPECT_GT(static_cast<unsigned char>(rgba[0]), static_cast<unsigned char>(rgba[2]));  // near: red
  EXPECT_GT(static_cast<unsigned char>(rgba[6]), static_cast<unsigned char>(rgba[4]));  // far: blue
  EXPECT_EQ(rgba.substr(8, 3), std::string(3, '\0'));                                    // nothing seen: black
  // Three bytes can't hold even one float.
  EXPECT_THROW(depth_colour_map("abc"), std::invalid_argument);
}

TEST(WebOptions, ParsesAndNamesBadValues) {
  // Port 0 is within the range; binding to it lets the system choose a free port.
  const WebOptions o = parse_web_options({"--scene", "s.json", "--port", "0", "--size", "640x480", "--address", "0.0.0.0"});
  EXPECT_EQ(o.scene, "s.json");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.viewport.width, 640);
  // Giving neither source and giving both are refused alike, as exactly one of --scene and
  // --socket is needed. The expected texts may be mere fragments of the message.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{}, "give either --scene FILE or --socket PATH"},
      {{"--scene", "a", "--socket", "b"}, "give either"},
      {{"--scene", "a", "--port", "70000"}, "--port expects an integer from 0 to 65535, got '70000'"},
      {{"--scene", "a", "--quality", "x"}, "--quality expects"},
      {{"--scene", "a", "--size", "10"}, "--size expects WIDTHxHEIGHT"},
      {{"--scene"}, "--scene needs a value"},
      {{"--scene", "a", "--bogus"}, "unknown argument '--bogus'"},
  };
  for (const auto& [args, message] : bad) {
    try {
      parse_web_options(args);
      ADD_FAILURE() << message;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// Sets an environment variable for as long as it lives, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, which differs from leaving it set to an
  // empty text.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebOptions, TheDefaultTemporaryDirectoryLiesInTmpdir) {
  const test::TempDir dir("vantorel-web-options");
  // The user id in the name gives each user of a shared temporary directory a separate one.
  const std::string mine = "vantorel-web-" + std::to_string(::getuid());
  {
    // The surrounding braces end this object's life before the next block sets TMPDIR again.
    const ScopedEnv tmpdir("TMPDIR", dir.path().string());
    EXPECT_EQ(parse_web_options({"--scene", "s.json"}).tmp_dir, dir.path() / mine);
    // An explicit --tmp-dir wins over TMPDIR and is taken as written, even when relative.
    EXPECT_EQ(parse_web_options({"--scene", "s.json", "--tmp-dir", "t"}).tmp_dir, "t");
  }
  {
    const ScopedEnv tmpdir("TMPDIR", (dir.path() / "missing").string());
    // A TMPDIR that doesn't exist is reported as a usage error; there is no silent fallback to
    // another directory.
    EXPECT_THROW(parse_web_options({"--scene", "s.json"}), UsageError);
  }
}

}  // namespace
}  // namespace vantorel::web
