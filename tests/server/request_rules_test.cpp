// The rules applied to requests before anything is served: the origin check, the host socket's
// query, static file paths, and the addresses phones are told to use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server/local_server.hpp"
#include "server/net_addresses.hpp"
#include "server/origin.hpp"
#include "server/query.hpp"
#include "server/static_files.hpp"

namespace orv::server {
namespace {

namespace fs = std::filesystem;

// Passing rows show four ways in: no Origin header at all, a local host in any case and on any
// port, the same host as the Host header with ports left out (9999 against 8080 passes), and the
// vendor domain or a name below it. The last must match at a dot, so a longer name that merely
// ends in the same letters is refused.
TEST(Origin, AllowedAndRefusedOrigins) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {"http://LOCALHOST:5173", std::nullopt, true},
      {"http://127.0.0.1", std::nullopt, true},
      {"localhost", std::nullopt, true},
      {"http://192.168.1.20:9999", "192.168.1.20:8080", true},
      {"http://192.168.1.20:9999", "192.168.1.21:8080", false},
      {"null", std::nullopt, false},
      {"http://", std::nullopt, false},
      {"https://orvella.app", std::nullopt, true},
      {"https://sing.ORVELLA.app/x", std::nullopt, true},
      {"https://evilorvella.app", std::nullopt, false},
      {"https://orvella.app.evil.com", std::nullopt, false},
      {"https://example.com", "example.com", true},
      {"https://example.com", std::nullopt, false},
      // Bytes outside printable ASCII are refused, never let through.
      {"https://ex\xc3\xa4mple.com", std::nullopt, false},
      {"http://localhost\x01", std::nullopt, false},
      {"https://evil.com", "evil.com\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("<none>") + " / " + c.host.value_or("<none>"));
    // An absent header stays nullopt, which differs from an empty one. The views point into the
    // strings of `c`, which outlive the call.
    std::optional<std::string_view> o, h;
    if (c.origin) o = *c.origin;
    if (c.host) h = *c.host;
    EXPECT_EQ(is_allowed_origin(o, h, "orvella.app"), c.allowed);
  }
}

// A missing or valueless token reads as the empty string, not as an error. In `a%2Db+c` the escape
// becomes `-` and the plus a space, giving `a-b c`; an escape that isn't hex stays as written.
TEST(HostQuery, TokenIsFormDecodedAndMayBeGivenOnce) {
  EXPECT_EQ(parse_host_socket_query("")->token, "");
  EXPECT_EQ(parse_host_socket_query("x=1&token=a%2Db+c&y")->token, "a-b c");
  EXPECT_EQ(parse_host_socket_query("&&token&")->token, "");
  EXPECT_EQ(parse_host_socket_query("token=%zz")->token, "%zz");
  // Two equal values are refused as well, so no rule is needed for which one counts.
  auto dup = parse_host_socket_query("token=a&token=a");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "duplicate field `token`");
}

// The secret lies beside `www` and really exists, so a path that climbs out would find a file:
// nullopt then means refused, not missing.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal clears what an
    // earlier run with the same id left behind.
    root = fs::temp_directory_path() / ("orv-www-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "www" / "js");
    std::ofstream(root / "www" / "index.html") << "<h1>app</h1>";
    std::ofstream(root / "www" / "js" / "app.js") << "x";
    std::ofstream(root / "secret.txt") << "secret";
    // The link's own path has no dots to catch, so only following it shows that it leads out of
    // the folder.
    fs::create_symlink(root / "secret.txt", root / "www" / "link.txt");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(StaticFiles, ServesInsideTheFolderOnly) {
  const fs::path www = root / "www";
  // Expected paths go through `canonical` because the temp directory may itself be reached through
  // a link, while the resolver answers with the real path.
  EXPECT_EQ(resolve_static_file(www, "/"), fs::canonical(www / "index.html"));
  EXPECT_EQ(resolve_static_file(www, "/js"), std::nullopt);  // a folder without index.html
  EXPECT_EQ(resolve_static_file(www, "/js/app.js"), fs::canonical(www / "js" / "app.js"));
  EXPECT_EQ(resolve_static_file(www, "/js/%61pp.js"), fs::canonical(www / "js" / "app.js"));
  // `/js/..%2f..%2fsecret.txt` decodes to `/js/../../secret.txt`, which is the existing secret, so
  // the check has to hold after decoding. Backslashes, an encoded zero byte and a path without a
  // leading slash are refused too.
  for (const char* bad : {"/../secret.txt", "/%2e%2e/secret.txt", "/js/..%2f..%2fsecret.txt",
                          "/js/%2E%2E/%2E%2E/secret.txt", "/..\\secret.txt", "/js%5c..%5c..",
                          "/index.html%00.js", "/link.txt", "/missing.html", "relative"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(resolve_static_file(www, bad), std::nullopt);
  }
  EXPECT_EQ(content_type_for("a/b.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("a/b.bin"), "application/octet-stream");
}

// Leading zeros are refused because some parsers read them as octal, so one text could mean two
// addresses.
TEST(Addresses, StrictDottedDecimalAndUsability) {
  EXPECT_EQ(parse_ipv4("192.168.1.20"), (Ipv4{192, 168, 1, 20}));
  for (const char* bad : {"192.168.01.20", "192.168.1.256", "192.168.1", " 192.168.1.20", "::1",
                          "1.2.3.4.5", "1..2.3", "", "1.2.3.4 "})
    EXPECT_EQ(parse_ipv4(bad), std::nullopt) << bad;
  for (const Ipv4& ip :
       {Ipv4{0, 0, 0, 0}, Ipv4{255, 255, 255, 255}, Ipv4{127, 0, 0, 1}, Ipv4{169, 254, 1, 1}})
    EXPECT_FALSE(is_usable_lan_address(ip));
  EXPECT_TRUE(is_private_address(Ipv4{172, 31, 0, 1}));
  EXPECT_FALSE(is_private_address(Ipv4{172, 32, 0, 1}));
}

TEST(Addresses, ChoiceOrderAndJoinLink) {
  const std::vector<Ipv4> ifaces{{127, 0, 0, 1}, {169, 254, 3, 3}, {8, 8, 4, 4}, {10, 0, 0, 5}};
  EXPECT_EQ(choose_lan_address(Ipv4{10, 9, 9, 9}, Ipv4{10, 1, 1, 1}, ifaces), (Ipv4{10, 9, 9, 9}));
  EXPECT_EQ(choose_lan_address(std::nullopt, Ipv4{10, 1, 1, 1}, ifaces), (Ipv4{10, 1, 1, 1}));
  EXPECT_EQ(choose_lan_address(std::nullopt, Ipv4{127, 0, 0, 1}, ifaces), (Ipv4{10, 0, 0, 5}));
  EXPECT_EQ(choose_lan_address(std::nullopt, std::nullopt, {{127, 0, 0, 1}, {8, 8, 4, 4}}),
            (Ipv4{8, 8, 4, 4}));
  EXPECT_EQ(choose_lan_address(std::nullopt, std::nullopt, {{127, 0, 0, 1}}), (Ipv4{0, 0, 0, 0}));

  EXPECT_EQ(qr_data_for("192.168.1.20:8080"), "ws://192.168.1.20:8080/singer");
  EXPECT_EQ(qr_data_for("0.0.0.0:8080"), "");
  EXPECT_EQ(qr_data_for("192.168.1.20:70000"), "");
  EXPECT_EQ(qr_data_for("192.168.1.20"), "");
}

TEST(Addresses, OperatorChoiceLeavesOutLoopbackAndAdaptersThatAreDown) {
  const std::vector<AdapterAddress> adapters{
      {"lo", {127, 0, 0, 1}, true},     {"eth0", {192, 168, 1, 20}, true},
      {"eth0", {10, 0, 0, 5}, true},    {"wlan0", {10, 9, 9, 9}, false},
      {"usb0", {169, 254, 3, 4}, true}, {"tun0", {127, 8, 0, 1}, true},
      {"", {8, 8, 4, 4}, true}};
  EXPECT_EQ(network_interface_entries(adapters),
            (std::vector<NetworkInterfaceEntry>{{"eth0", "192.168.1.20"},
                                                {"eth0", "10.0.0.5"},
                                                {"usb0", "169.254.3.4"},
                                                {"", "8.8.4.4"}}));
  EXPECT_TRUE(network_interface_entries({}).empty());
  EXPECT_TRUE(network_interface_entries({{"lo", {127, 0, 0, 1}, true}}).empty());
}

// Loopback is in the raw list, so leaving it out is up to the functions that choose from it.
TEST(Addresses, InterfacesIncludeLoopback) {
  const auto all = list_local_ipv4_addrs();
  EXPECT_NE(std::find(all.begin(), all.end(), Ipv4{127, 0, 0, 1}), all.end());
}

}  // namespace
}  // namespace orv::server
