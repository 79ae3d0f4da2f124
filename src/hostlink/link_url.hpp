#pragma once
// The addresses of the host links: building them, reading them the way a browser would
// (WHATWG rules, limited to what a websocket client needs), and the one form of them that may
// be logged or shown.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orv::hostlink {

// A parsed link address. `host` is the serialized host (IPv6 in brackets); `target` is the
// path and query sent in the upgrade request (the fragment is never sent).
struct LinkUrl {
  std::string scheme;  // lower case
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;  // without the '?'

  bool is_special() const;
  bool is_websocket() const { return scheme == "ws" || scheme == "wss"; }
  bool is_tls() const { return scheme == "wss"; }
  // The port to connect to: the explicit one, else 80 for ws and 443 for wss.
  std::uint16_t effective_port() const;
  // "path?query".
  std::string target() const;
  // The host as the resolver and the certificate check want it (IPv6 without brackets).
  std::string bare_host() const;
  // The authority without user information: host, then ":port" when one is set.
  std::string host_header() const;
  // Loopback IP literal: 127.0.0.0/8 or ::1.
  bool is_loopback() const;
};

// Parses an absolute URL. Errors are the URL parser's texts ("relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character").
std::expected<LinkUrl, std::string> parse_link_url(std::string_view text);

// The URL with every "token=" value replaced by "***"; the parameter names and everything
// between the values stay as they are. A URL without "token=" comes back unchanged.
std::string redact_url(std::string_view url);

// True when the URL carries a "token=" parameter anywhere.
bool url_carries_token(std::string_view url);

// An HTTP header value may hold tab and the bytes 0x20..0xFF except 0x7F.
bool is_valid_header_value(std::string_view value);

// "ws://127.0.0.1:{port}/host?token={token}", the token percent-encoded as a query value.
std::string lan_host_url(std::uint16_t port, std::string_view token);

// "{base}/ws/host", or "{base}/ws/host?gig_id={gig}" with the gig id percent-encoded as a query
// value (ids made of letters, digits and "-._~" are unchanged). Trailing slashes of the base are
// removed.
std::string relay_host_url(std::string_view base, const std::optional<std::string>& gig_id);

}  // namespace orv::hostlink
