#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "value/json.h"
#include "web/depth_colours.h"
#include "web/http_access.h"
#include "web/jpeg_encoder.h"
#include "web/page_commands.h"
#include "web/web_options.h"

namespace vantorel::web {
namespace {

TEST(HttpAccess, LoopbackAnswersOnlyItsOwnHostAndItsOwnPage) {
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
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(is_loopback(address)) << address;
  for (const char* address : {"0.0.0.0", "10.0.0.1", "::"}) EXPECT_FALSE(is_loopback(address)) << address;
  EXPECT_EQ(path_of("/a/b?c=d"), "/a/b");
}

TEST(PageCommands, RefuseWhatWouldEndTheServer) {
  const Record m = parse_json(R"({"x": 1.5, "big": 1e9, "text": "3", "pos": [1, 2], "ok": [1, 2.5, -3], "s": "a'b"})").as_record();
  EXPECT_DOUBLE_EQ(finite_number(m, "x", -10, 10), 1.5);
  EXPECT_THROW(finite_number(m, "big", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_number(m, "text", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_number(m, "missing", -10, 10), std::invalid_argument);
  EXPECT_THROW(finite_vec3(m, "pos", -10, 10), std::invalid_argument);
  EXPECT_EQ(literal(finite_vec3(m, "ok", -10, 10)), "[1.0, 2.5, -3.0]");
  EXPECT_EQ(object_path(text_of(m, "s")), R"(scene.active_objs_by_name["a'b"])");
  for (const std::string& bad : std::vector<std::string>{"", "a\nb", std::string(65, 'a'), ".", "..", "../x", "a/b", "/"})
    EXPECT_THROW(checked_new_name(bad), std::invalid_argument) << bad;
  for (const std::string& good : std::vector<std::string>{"brick 2", "...", ".hidden", "a.b", "ü"}) EXPECT_EQ(checked_new_name(good), good);
}

TEST(PageCommands, NamesAreCountedInCharactersAndBoundedInBytes) {
  std::string e64, e65, emoji64;
  for (int i = 0; i < 64; ++i) e64 += "\u00e9", emoji64 += "\U0001F9F1";
  e65 = e64 + "\u00e9";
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
  jpeg.encode(std::string(8 * 4 * 4, '\x80'), 8, 4, out);
  ASSERT_GT(out.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xD8);
  EXPECT_THROW(jpeg.encode("abc", 8, 4, out), std::invalid_argument);

  const float depth[] = {1.0f, 2.0f, 999.99f, 1.5f};
  std::string bytes(sizeof depth, '\0');
  std::memcpy(bytes.data(), depth, sizeof depth);
  const std::string rgba = depth_colour_map(bytes);
  ASSERT_EQ(rgba.size(), 16u);
  EXPECT_GT(static_cast<unsigned char>(rgba[0]), static_cast<unsigned char>(rgba[2]));  // near: red
  EXPECT_GT(static_cast<unsigned char>(rgba[6]), static_cast<unsigned char>(rgba[4]));  // far: blue
  EXPECT_EQ(rgba.substr(8, 3), std::string(3, '\0'));                                    // nothing seen: black
  EXPECT_THROW(depth_colour_map("abc"), std::invalid_argument);
}

TEST(WebOptions, ParsesAndNamesBadValues) {
  const WebOptions o = parse_web_options({"--scene", "s.json", "--port", "0", "--size", "640x480", "--address", "0.0.0.0"});
  EXPECT_EQ(o.scene, "s.json");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.viewport.width, 640);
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
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebOptions, TheDefaultTemporaryDirectoryLiesInTmpdir) {
  const test::TempDir dir("vantorel-web-options");
  const std::string mine = "vantorel-web-" + std::to_string(::getuid());
  {
    const ScopedEnv tmpdir("TMPDIR", dir.path().string());
    EXPECT_EQ(parse_web_options({"--scene", "s.json"}).tmp_dir, dir.path() / mine);
    EXPECT_EQ(parse_web_options({"--scene", "s.json", "--tmp-dir", "t"}).tmp_dir, "t");
  }
  {
    const ScopedEnv tmpdir("TMPDIR", (dir.path() / "missing").string());
    EXPECT_THROW(parse_web_options({"--scene", "s.json"}), UsageError);
  }
}

}  // namespace
}  // namespace vantorel::web
