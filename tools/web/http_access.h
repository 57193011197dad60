#pragma once
// Who may use the viewer. On a loopback address every request must name this host by an address or
// "localhost" (so a page of another site cannot reach the viewer through a rebound host name): the
// address the viewer listens on, 127.0.0.1, [::1] or localhost, with its port; on any other address every
// request must carry the token printed at start, in the URL (?token=...) or in the cookie that
// the page's first answer sets. WebSocket upgrades must come from the viewer's own page.
#include <string>
#include <string_view>

namespace vantorel::web {

struct AccessPolicy {
  std::string token;  // empty: loopback only, no token asked
  unsigned short port = 0;
  std::string address;  // the address listened on, as text ("127.0.0.2", "::1"); may be empty
};

struct RequestFacts {
  std::string_view target;  // path and query
  std::string_view host;    // Host header
  std::string_view cookie;  // Cookie header
  std::string_view origin;  // Origin header (empty when absent)
  bool upgrade = false;     // a WebSocket upgrade
};

enum class Access { allowed, wrong_host, no_token, wrong_token, foreign_origin };

Access check_access(const AccessPolicy& policy, const RequestFacts& request);
std::string_view to_string(Access access);

// The path of a target, without its query.
std::string_view path_of(std::string_view target);
// The value of `name` in the target's query, or "" when absent.
std::string query_value(std::string_view target, std::string_view name);
// The value of cookie `name`, or "".
std::string cookie_value(std::string_view cookie, std::string_view name);
// A fresh token: 32 hexadecimal digits from the system's random source.
std::string make_token();
// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(std::string_view address);

inline constexpr std::string_view kTokenCookie = "vantorel_token";

}  // namespace vantorel::web
