// Starting, reading, pairing and stopping the local server through the headless console.
#include <fmt/format.h>

#include "app/host_command_rig.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

class ServerCommands : public HostCommandRig {};

TEST_F(ServerCommands, StartReadPairRegenerateAndStop) {
  EXPECT_EQ(result("get_server_info"), nullptr);
  EXPECT_EQ(result("get_connected_singers"), 0);
  EXPECT_EQ(failure("get_remote_pairing_info"), "Local server is not running");
  EXPECT_EQ(failure("regenerate_remote_token"), "Local server is not running");

  const ordered_json started = result(
      "start_local_server", {{"port", 0}, {"preferredIp", nullptr}, {"forceKiosk", nullptr}});
  const std::uint16_t port = started["port"];
  ASSERT_NE(port, 0);
  const std::string addr = started["addr"];
  EXPECT_TRUE(addr.ends_with(":" + std::to_string(port))) << addr;
  std::vector<std::string> keys;
  for (const auto& [k, v] : started.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"addr", "port", "qr_data", "connected", "cloud_qr_data",
                                            "cloud_show_code", "kiosk_only", "lost_link_events",
                                            "failed_link_messages"}));
  EXPECT_EQ(started["connected"], true);
  EXPECT_EQ(started["kiosk_only"], false);

  // The LAN link reaches the server on loopback with the pairing token.
  EXPECT_TRUE(wait_until([&] { return lan_connected(); }, 5s, 10ms));
  EXPECT_TRUE(wait_until([&] { return saw_event("local-host-connected"); }, 5s, 10ms));
  EXPECT_EQ(result("get_server_info")["addr"], addr);

  // A second start in the same mode answers the running server: no rebind, same token.
  const std::string token = current_token();
  EXPECT_EQ(result("start_local_server", {{"port", 1}})["port"], port);
  EXPECT_EQ(current_token(), token);
  // The singer-network check comes first, also while a server runs.
  for (const char* bad : {"127.0.0.1", "169.254.3.4", "0.0.0.0", "203.0.113.77"})
    EXPECT_EQ(failure("start_local_server", {{"port", 0}, {"preferredIp", bad}}),
              "The selected singer network is unavailable. Open Settings \u2192 Shows and select "
              "a connected network.");

  const ordered_json pairing = result("get_remote_pairing_info");
  EXPECT_EQ(
      pairing.dump(),
      ordered_json({{"url", "http://" + addr + "/remote#token=" + token}, {"addr", addr}}).dump());

  // Regenerating twice: two new tokens, the server holds the second, the LAN link joins again.
  const std::string first = result("regenerate_remote_token")["url"];
  const ordered_json second = result("regenerate_remote_token");
  EXPECT_NE(first, second["url"]);
  EXPECT_NE(first, pairing["url"]);
  EXPECT_EQ(second["url"], "http://" + addr + "/remote#token=" + current_token());
  EXPECT_EQ(result("get_remote_pairing_info"), second);
  EXPECT_TRUE(wait_until([&] { return lan_connected(); }, 5s, 10ms));
  EXPECT_EQ(server().lock()->server->token_generation.load(), 2u);

  // Kiosk mode differs: a restart, and every phone is told the show ended.
  server::testing::WsClient phone;
  ASSERT_EQ(phone.connect(port, "/singer"), 101);
  phone.send(R"({"type":"connect_to_show","name":"Ann"})");
  EXPECT_TRUE(wait_until([&] { return result("get_connected_singers") == 1; }, 5s, 10ms));
  const ordered_json kiosk = result("start_local_server", {{"port", 0}, {"forceKiosk", true}});
  EXPECT_EQ(kiosk["kiosk_only"], true);
  const auto ended = phone.recv_type("show_ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended,
            R"({"type":"show_ended","reason":"The host ended the show.","host_lost":false})");
  EXPECT_EQ(result("get_server_info")["kiosk_only"], true);

  EXPECT_EQ(result("stop_local_server"), nullptr);
  EXPECT_EQ(result("get_server_info"), nullptr);
  EXPECT_EQ(result("get_connected_singers"), 0);
  EXPECT_EQ(failure("get_remote_pairing_info"), "Local server is not running");
  EXPECT_FALSE(server().lock()->runtime) << "nothing needs the runtime any more";
  EXPECT_EQ(result("stop_local_server"), nullptr) << "stopping twice is harmless";
}

// The stop ends the runtime the phones' sockets run on: it does so once they have been written
// the show's end, so that no phone takes a stop for a dropped connection.
TEST_F(ServerCommands, StopTellsEveryPhoneTheShowEndedBeforeItEndsTheRuntime) {
  const std::uint16_t port = result("start_local_server", {{"port", 0}})["port"];
  std::vector<std::unique_ptr<server::testing::WsClient>> phones;
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve", "Fay"}) {
    auto& phone = phones.emplace_back(std::make_unique<server::testing::WsClient>());
    ASSERT_EQ(phone->connect(port, "/singer"), 101);
    phone->send(fmt::format(R"({{"type":"connect_to_show","name":"{}"}})", name));
  }
  ASSERT_TRUE(wait_until([&] { return result("get_connected_singers") == 6; }, 5s, 10ms));
  EXPECT_EQ(result("stop_local_server"), nullptr);
  EXPECT_FALSE(server().lock()->runtime);
  for (auto& phone : phones) {
    EXPECT_EQ(phone->recv_type("show_ended"),
              R"({"type":"show_ended","reason":"The host ended the show.","host_lost":false})");
    EXPECT_TRUE(phone->wait_closed());
  }
}

TEST_F(ServerCommands, ConnectedSingersNeedsARuntimeAndNeverWaitsOnIt) {
  result("start_local_server", {{"port", 0}});
  // Both workers are busy (as when the links' handlers wait for the server state): the count
  // is still answered.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    auto s = server().lock();
    for (int i = 0; i < 2; ++i)
      boost::asio::post(s->runtime->io(), [released] { released.wait(); });
  }
  EXPECT_EQ(result("get_connected_singers"), 0);
  release.set_value();

  std::shared_ptr<server::LinkRuntime> taken;
  taken = std::move(server().lock()->runtime);
  EXPECT_EQ(failure("get_connected_singers"), "Server not running");
  server().lock()->runtime = std::move(taken);
}

TEST_F(ServerCommands, NetworkInterfacesLeaveOutLoopback) {
  // Adapters that are down and every 127/8 address are left out; link-local stays; a name
  // that is not valid UTF-8 is made readable.
  EXPECT_EQ(result("list_network_interfaces").dump(),
            "[{\"name\":\"eth0\",\"ip\":\"192.168.1.20\"},"
            "{\"name\":\"wl\xEF\xBF\xBD"
            "an\",\"ip\":\"10.0.0.7\"},"
            "{\"name\":\"usb0\",\"ip\":\"169.254.3.4\"}]");
}

}  // namespace
}  // namespace orv::testing
