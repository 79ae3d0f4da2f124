// wss links: the server certificate must be trusted and must name the host dialled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostlink/host_client.hpp"
#include "hostlink/link_url.hpp"
#include "link_rig.hpp"

namespace orv::hostlink {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LinkRig;
using testing::LinkTestServer;
using testing::ServerOptions;
using testing::wait_until;

// One certificate and the outcome it must lead to.
struct TlsCase {
  const char* name;
  std::string server_san;  // what the server's certificate names
  bool trust_it;           // handed to the link as an extra root
  bool connects;
};

TEST(HostClientTls, VerifiesTheServerCertificate) {
  // The first row connects; each other row changes either the trust or the name, so a failure has
  // one cause.
  const TlsCase cases[] = {
      {"trusted, names 127.0.0.1", "IP:127.0.0.1", true, true},
      {"self-signed, not trusted", "IP:127.0.0.1", false, false},
      {"trusted, names another host", "DNS:relay.example.test", true, false},
      {"trusted, names another address", "IP:127.0.0.2", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cert = testing::make_self_signed_certificate(c.server_san);
    LinkTestServer server(ServerOptions{.cert_pem = cert.cert_pem, .key_pem = cert.key_pem});
    LinkRig rig;
    if (c.trust_it) rig.timings.connect_limit = std::chrono::seconds(5);
    auto setup_roots = c.trust_it ? std::optional(cert.cert_pem) : std::nullopt;
    auto client = new_host_client(true);
    auto setup = rig.setup();
    // setup() returns a copy, and LinkRig::start() offers no way to add a root, so the client is
    // started by hand here.
    setup.extra_trusted_roots_pem = setup_roots;
    ::testing::internal::CaptureStderr();
    start_host_client(
        *client, rig.io, setup,
        relay_host_url("wss://127.0.0.1:" + std::to_string(server.port()), std::string("g1")),
        "relay-session-token");
    // Registered so that the rig's destructor stops it before the io_context goes away.
    rig.clients.push_back(client);
    if (c.connects) {
      ASSERT_TRUE(wait_until([&] { return rig.saw("host-connected"); }, 10s));
      // Can be read without waiting: the server logs the request before it answers the upgrade.
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer relay-session-token");
      // The server counts an upgrade after its answer is written, so the host may report the
      // connection first; hence the wait.
      EXPECT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() == 1; }));
    } else {
      ASSERT_TRUE(wait_until([&] { return rig.saw("host-connection-failed"); }, 10s));
      EXPECT_THAT(rig.first_payload("host-connection-failed")->get<std::string>(),
                  HasSubstr("certificate verify failed"));
      // An empty log shows that verification failed before the upgrade request, which carries the
      // bearer token.
      EXPECT_TRUE(server.requests().empty());  // nothing, token included, went out
      EXPECT_FALSE(rig.saw("host-connected"));
    }
    // Ends the capture in each pass, as googletest allows only one stderr capture at a time.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::Not(HasSubstr("relay-session-token")));
  }
}

}  // namespace
}  // namespace orv::hostlink
