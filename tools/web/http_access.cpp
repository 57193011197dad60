/*
 * Decides whether a request may use the viewer, and holds the small parsers this takes. The
 * policy's token picks the mode of check_access(): without one the Host header must name an
 * accepted address with the port, with one the query or the cookie must carry the token. In both
 * modes a WebSocket upgrade must pass an origin check as well. The parsers return the text as it
 * stands, without percent-decoding.
 */
#include "web/http_access.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace vantorel::web {
namespace {

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  // The early return tells only that the lengths differ, and tokens from make_token() all have 32
  // digits.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An IPv6 address goes into a Host header in brackets.
std::string host_form(std::string_view address) {
  if (address.find(':') == std::string_view::npos) return std::string(address);
  std::string bracketed = "[";
  bracketed += address;
  return bracketed + "]";
}

// The match is exact and includes the port: with port 8080, "localhost:8080" passes and a bare
// "localhost" does not.
bool loopback_host(std::string_view host, const AccessPolicy& policy) {
  std::string suffix = ":";
  suffix += std::to_string(policy.port);  // not ":" + a temporary string, for which GCC 12 warns (-Wrestrict)
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + suffix) return true;
  }
  // Lets in a listening address outside the fixed names, such as 127.0.0.2.
  return !policy.address.empty() && host == host_form(policy.address) + suffix;
}

}  // namespace

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The first pair of that name wins. In "/a?x=1&token=ab" the second pair gives "ab"; a bare
    // "token" without '=' also matches and gives "".
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    // Without this stop, amp + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string cookie_value(std::string_view cookie, std::string_view name) {
  while (!cookie.empty()) {
    const std::size_t semi = cookie.find(';');
    // Cookies are separated by "; ", so the blanks in front of the name are dropped before
    // comparing.
    std::string_view pair = cookie.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookie.remove_prefix(semi + 1);
  }
  return "";
}

Access check_access(const AccessPolicy& policy, const RequestFacts& request) {
  if (policy.token.empty()) {
    if (!loopback_host(request.host, policy)) return Access::wrong_host;
  } else {
    std::string given = query_value(request.target, "token");
    // The cookie counts only when the URL has no token or an empty one; a wrong token in the URL
    // is refused even if the cookie would match.
    if (given.empty()) given = cookie_value(request.cookie, kTokenCookie);
    if (given.empty()) return Access::no_token;
    if (!same_secret(given, policy.token)) return Access::wrong_token;
  }
  if (request.upgrade && request.origin != "http://" + std::string(request.host)) return Access::foreign_origin;
  return Access::allowed;
}

std::string_view to_string(Access access) {
  switch (access) {
    case Access::allowed:
      return "allowed";
    case Access::wrong_host:
      return "this viewer answers only requests for its own loopback address";
    case Access::no_token:
      return "this viewer needs the token printed at its start (?token=...)";
    case Access::wrong_token:
      return "the token does not match the one printed at the viewer's start";
    case Access::foreign_origin:
      return "the WebSocket must be opened by the viewer's own page";
  }
  return "?";
}

std::string make_token() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::array<unsigned char, 16> bytes{};
  // A short read fails too, so a token is not made from bytes left at zero.
  if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
    throw std::runtime_error("cannot read /dev/urandom for the access token");
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7".
  for (unsigned char b : bytes) token += digits[b >> 4], token += digits[b & 15];
  return token;
}

// Looks only at the text. Another spelling of a loopback address counts as not loopback, and run()
// then makes a token for it.
bool is_loopback(std::string_view address) {
  return address == "localhost" || address == "::1" || address.starts_with("127.");
}

}  // namespace vantorel::web
