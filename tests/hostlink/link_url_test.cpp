// Link addresses: what is dialled, what is logged, and how the starters build them.
#include "hostlink/link_url.hpp"

#include <gtest/gtest.h>

#include "hostlink/host_client.hpp"

namespace orv::hostlink {
namespace {

TEST(LinkUrl, ParsesWhatTheUpgradeRequestNeeds) {
  struct Case {
    std::string url;
    // Lower-cased, with the port only where it differs from the scheme's default.
    std::string host_header;
    // No port, and no brackets around an IPv6 address: "[::1]:9000" gives "::1".
    std::string bare_host;
    // Falls back to the scheme's default, 443 for wss and 80 for ws.
    std::uint16_t port;
    std::string target;
    bool tls;
    bool loopback;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:8080/host?token=abc", "127.0.0.1:8080", "127.0.0.1", 8080, "/host?token=abc",
       false, true},
      {"wss://Relay.Example.COM/ws/host?gig_id=g1", "relay.example.com", "relay.example.com", 443,
       "/ws/host?gig_id=g1", true, false},
      // The scheme's own port is not repeated in the Host header.
      {"ws://example.com:80", "example.com", "example.com", 80, "/", false, false},
      {"wss://user:pw@example.com:8443/a/./b/../c#frag", "example.com:8443", "example.com", 8443,
       "/a/c", true, false},
      {"ws://[::1]:9000/x y", "[::1]:9000", "::1", 9000, "/x%20y", false, true},
      {"ws://127.1:5/", "127.0.0.1:5", "127.0.0.1", 5, "/", false, true},
      {"  ws://10.0.0.7/q?a=\"b\"\n", "10.0.0.7", "10.0.0.7", 80, "/q?a=%22b%22", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_link_url(c.url);
    // Stops before the accessors below would dereference a failed result.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->host_header(), c.host_header);
    EXPECT_EQ(url->bare_host(), c.bare_host);
    EXPECT_EQ(url->effective_port(), c.port);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->is_tls(), c.tls);
    EXPECT_EQ(url->is_loopback(), c.loopback);
  }
}

TEST(LinkUrl, RefusesWhatABrowserRefuses) {
  // The numeric rows break a limit: 99999 is above the highest port, 65535, and 256 does not fit
  // an IPv4 octet. "8o" ends in a letter, and "g" is no hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"not a url", "relative URL without a base"},
      {"/ws/host", "relative URL without a base"},
      {"ws://", "empty host"},
      {"wss://:443/x", "empty host"},
      {"ws://host:99999/", "invalid port number"},
      {"ws://host:8o/", "invalid port number"},
      {"ws://1.2.3.256/", "invalid IPv4 address"},
      {"ws://[::g]/", "invalid IPv6 address"},
      {"ws://exa mple.com/", "invalid domain character"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto url = parse_link_url(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), error);
  }
  // Another scheme parses; the link then refuses to dial it.
  auto other = parse_link_url("https://example.com/");
  ASSERT_TRUE(other);
  // Parsing success alone does not make an address diallable; callers need this check too.
  EXPECT_FALSE(other->is_websocket());
}

TEST(LinkUrl, RedactsEveryTokenValueAndNothingElse) {
  // Each token parameter is masked wherever it stands in the query, and even when its value is
  // empty, while its neighbours keep their text and order.
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:1/host?token=abc-123", "ws://127.0.0.1:1/host?token=***"},
      {"ws://h/host?token=abc&x=1", "ws://h/host?token=***&x=1"},
      {"ws://h/p?a=1&token=abc&b=2&token=def", "ws://h/p?a=1&token=***&b=2&token=***"},
      {"ws://h/p?token=", "ws://h/p?token=***"},
      {"wss://relay.test/ws/host?gig_id=7", "wss://relay.test/ws/host?gig_id=7"},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(redact_url(url), logged) << url;
}

TEST(LinkUrl, HeaderValuesRefuseControlBytes) {
  // Tab is the one control byte shown as allowed; bytes above 0x7F, here UTF-8, pass too.
  EXPECT_TRUE(is_valid_header_value("Bearer abc.DEF-123\t~"));
  EXPECT_TRUE(is_valid_header_value("Bearer caf\xC3\xA9"));
  // CR LF would end this header and let the rest be read as a second one.
  EXPECT_FALSE(is_valid_header_value("Bearer abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_header_value("Bearer a\x7F"));
  // The explicit length keeps the NUL and the "b" in the string; built from the literal alone it
  // would stop at "Bearer a" and pass.
  EXPECT_FALSE(is_valid_header_value(std::string("Bearer a\0b", 10)));
}

TEST(LinkUrl, StartersBuildTheLinkAddresses) {
  EXPECT_EQ(lan_host_url(5173, "2f1c3b5e-0d7a-4e8b-9c6d-1a2b3c4d5e6f"),
            "ws://127.0.0.1:5173/host?token=2f1c3b5e-0d7a-4e8b-9c6d-1a2b3c4d5e6f");
  // Without a gig id the query is left out altogether.
  EXPECT_EQ(relay_host_url("wss://relay.test", std::nullopt), "wss://relay.test/ws/host");
  // All trailing slashes of the base go, so the path does not begin with a double slash.
  EXPECT_EQ(relay_host_url("wss://relay.test//", std::nullopt), "wss://relay.test/ws/host");
  // Letters, digits and the marks _ . - ~ stay as they are.
  EXPECT_EQ(relay_host_url("wss://relay.test/", std::string("gig_42.a-b~c")),
            "wss://relay.test/ws/host?gig_id=gig_42.a-b~c");
  EXPECT_EQ(relay_host_url("wss://relay.test", std::string("")),
            "wss://relay.test/ws/host?gig_id=");
  // A gig id cannot add parameters or change the path.
  EXPECT_EQ(relay_host_url("wss://relay.test", std::string("7&token=x#/../admin")),
            "wss://relay.test/ws/host?gig_id=7%26token%3Dx%23%2F..%2Fadmin");
  // Encoding works byte by byte: the accented letter is two UTF-8 bytes and gives %C3%A9, and a
  // space gives %20 rather than a plus sign.
  EXPECT_EQ(relay_host_url("wss://relay.test", std::string("caf\xC3\xA9 1")),
            "wss://relay.test/ws/host?gig_id=caf%C3%A9%201");
}

TEST(LinkRetry, DelaysDoubleUpToTheCap) {
  using std::chrono::milliseconds;
  // Lists the first eight delays in seconds, starting from one second.
  auto sequence = [](milliseconds cap) {
    std::vector<long> secs;
    milliseconds d(1000);
    for (int i = 0; i < 8; ++i) {
      // Recorded before the step, so the starting delay itself comes first.
      secs.push_back(d.count() / 1000);
      d = next_retry_delay(d, cap);
    }
    return secs;
  };
  // 16 doubles to 32, which is cut to the cap of 20, and every later step stays there.
  EXPECT_EQ(sequence(milliseconds(20'000)), (std::vector<long>{1, 2, 4, 8, 16, 20, 20, 20}));
  // The higher cap lets 32 through; the next doubling, 64, is cut to 60.
  EXPECT_EQ(sequence(milliseconds(60'000)), (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
}

}  // namespace
}  // namespace orv::hostlink
