// Linking the show to the relay and unlinking it: the link's address, its replacement, and the
// runtime it shares with the local server.
#include "app/host_command_rig.hpp"
#include "hostlink/host_client.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// Drives the relay commands against a loopback port where no connection is expected to succeed, so
// these tests look at the link object, its stop flag and the runtime it needs, not at an
// established relay connection. The runtime is shared with the local server and goes away when
// neither needs it.
class RelayCommands : public HostCommandRig {
 protected:
  // Copies the shared pointer under the lock. A test can hold on to a link after a command has
  // replaced or removed it, and still ask whether it was stopped.
  std::shared_ptr<show::HostLink> relay() { return server().lock()->cloud_client; }
};

TEST_F(RelayCommands, ConnectAnswersAtOnceAndFailuresShowOnlyAsEvents) {
  // Nothing listens there; the token goes to a loopback address, so plain ws is allowed.
  EXPECT_EQ(result("connect_cloud_server", {{"baseUrl", "ws://127.0.0.1:9//"},
                                            {"token", "secret-relay-token"},
                                            {"gigId", nullptr}}),
            nullptr);
  auto first = relay();
  ASSERT_TRUE(first);
  EXPECT_TRUE(server().lock()->runtime) << "the link made the runtime";
  // The command has already answered null; the failure arrives later from the link's own work, so
  // it has to be waited for.
  EXPECT_TRUE(wait_until([&] { return saw_event("host-connection-failed"); }, 5s, 10ms));
  for (const auto& e : events_.events())
    EXPECT_EQ(e.payload.dump().find("secret-relay-token"), std::string::npos) << e.name;

  // A second connect replaces the first, which was stopped.
  result("connect_cloud_server",
         {{"baseUrl", "ws://127.0.0.1:9"}, {"token", "t2"}, {"gigId", "gig 1&x=2"}});
  auto second = relay();
  ASSERT_TRUE(second);
  // `first` is still held here, so its address can't have been reused and different pointers do
  // mean different links.
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::dynamic_pointer_cast<hostlink::HostClient>(first)->stop_requested());
  EXPECT_FALSE(std::dynamic_pointer_cast<hostlink::HostClient>(second)->stop_requested());
  EXPECT_TRUE(std::dynamic_pointer_cast<hostlink::HostClient>(second)->is_cloud());

  EXPECT_EQ(result("disconnect_cloud_server"), nullptr);
  EXPECT_FALSE(relay());
  EXPECT_TRUE(std::dynamic_pointer_cast<hostlink::HostClient>(second)->stop_requested());
  EXPECT_FALSE(server().lock()->runtime) << "nothing needs the runtime any more";
  EXPECT_EQ(result("disconnect_cloud_server"), nullptr) << "harmless without a link";
}

TEST_F(RelayCommands, TheLocalServerKeepsTheRuntimeAndTheRelayOutlivesTheServer) {
  result("start_local_server", {{"port", 0}});
  // The LAN link must be up before the relay comes and goes, or the check after the disconnect
  // would prove nothing.
  EXPECT_TRUE(wait_until([&] { return lan_connected(); }, 5s, 10ms));
  result("connect_cloud_server", {{"baseUrl", "ws://127.0.0.1:9"}, {"token", "t"}});
  result("disconnect_cloud_server");
  EXPECT_TRUE(server().lock()->runtime);
  EXPECT_TRUE(lan_connected()) << "the LAN link is untouched";

  // Now the other way round: the server stops while the relay link remains, and the runtime has to
  // stay for it.
  result("connect_cloud_server", {{"baseUrl", "ws://127.0.0.1:9"}, {"token", "t"}});
  result("stop_local_server");
  EXPECT_TRUE(relay());
  EXPECT_TRUE(server().lock()->runtime) << "the relay link still runs on it";
  EXPECT_EQ(failure("regenerate_remote_token"), "Local server is not running");
  EXPECT_TRUE(relay()) << "left untouched";
}

// A base address the link could never connect to is refused by the command, saying why, and
// the link that runs stays as it was.
TEST_F(RelayCommands, AnAddressThatIsNoWebsocketUrlIsRefused) {
  result("connect_cloud_server", {{"baseUrl", "ws://127.0.0.1:9"}, {"token", "t"}});
  auto running = relay();
  ASSERT_TRUE(running);
  // The cases are no scheme, a wrong scheme, a broken IPv6 host and an overlong address. The last
  // has 5000 characters, and the refusal quotes the first 80 followed by an ellipsis.
  const struct {
    std::string base, refusal;
  } cases[] = {
      {"relay.example.com",
       "The relay address relay.example.com is not a ws:// or wss:// address (relative URL "
       "without a base)"},
      {"https://relay.example.com",
       "The relay address https://relay.example.com is not a ws:// or wss:// address (scheme "
       "https)"},
      {"wss://[::1",
       "The relay address wss://[::1 is not a ws:// or wss:// address (invalid IPv6 "
       "address)"},
      {std::string(5000, 'r'), "The relay address " + std::string(80, 'r') +
                                   "\u2026 is not a ws:// or wss:// address (relative URL "
                                   "without a base)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(failure("connect_cloud_server", {{"baseUrl", c.base}, {"token", "t"}}), c.refusal);
    // The same pointer, not merely some link: a refused address must not cause the running link to
    // be stopped and rebuilt.
    EXPECT_EQ(relay(), running);
    EXPECT_FALSE(std::dynamic_pointer_cast<hostlink::HostClient>(running)->stop_requested());
  }
}

TEST_F(RelayCommands, MissingArgumentsAreRefusedBeforeAnythingStarts) {
  const std::string text = failure("connect_cloud_server", {{"token", "t"}});
  EXPECT_NE(text.find("baseUrl"), std::string::npos) << text;
  EXPECT_FALSE(relay());
  // The runtime is made on the way to a link, so its absence shows that the arguments were checked
  // first.
  EXPECT_FALSE(server().lock()->runtime);
}

}  // namespace
}  // namespace orv::testing
