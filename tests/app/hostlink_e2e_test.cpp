// End to end on this machine: the real local server, the real LAN link started by the server
// commands, and real websocket clients as phones. Commands go through the dispatcher.
#include "app/commands/singers.hpp"
#include "app/host_command_rig.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

class HostLinkEndToEnd : public HostCommandRig {
 protected:
  HostLinkEndToEnd() { app::register_singer_commands(registry(), clock_); }

  std::uint16_t start_server() {
    const ordered_json info = result("start_local_server", {{"port", 0}});
    EXPECT_TRUE(eventually([&] { return lan_connected(); })) << "the LAN link connects";
    return info.value("port", std::uint16_t{0});
  }
  std::unique_ptr<server::testing::WsClient> join(std::uint16_t port, const std::string& name) {
    auto phone = std::make_unique<server::testing::WsClient>();
    EXPECT_EQ(phone->connect(port, "/singer"), 101);
    phone->send(R"({"type":"connect_to_show","name":")" + name + "\"}");
    return phone;
  }
};

TEST_F(HostLinkEndToEnd, LineChangesReachEveryPhoneAndPhoneRequestsReachTheInbox) {
  const std::uint16_t port = start_server();
  auto ann = join(port, "Ann");
  auto ben = join(port, "Ben");
  ASSERT_TRUE(eventually([&] { return result("get_connected_singers") == 2; }));

  // A line change on the host's screen goes out as a snapshot and every phone gets it.
  result("add_singer", {{"name", "Ann"}});
  for (auto* phone : {ann.get(), ben.get()}) {
    bool seen = false;
    for (int i = 0; i < 5 && !seen; ++i) {
      auto frame = phone->recv_type("rotation_update");
      ASSERT_TRUE(frame);
      seen = frame->find("\"Ann\"") != std::string::npos;
    }
    EXPECT_TRUE(seen);
  }

  // The ban list travels whole to the server, which refuses the banned phone.
  result("ban_singer", {{"name", "Cy"}});
  EXPECT_TRUE(eventually([&] {
    auto s = server().lock();
    std::shared_lock g(s->server->banned_mutex);
    return s->server->banned_singers.size() == 1;
  }));

  // A phone's request reaches the operator's inbox through the server-message handler.
  ann->send(R"({"type":"submit_request","song_id":7,"artist":"Queen","title":"Bohemian Rhapsody",)"
            R"("singer_name":"Ann","singer_count":1,"singer_names":[],"band_name":null})");
  EXPECT_TRUE(eventually([&] { return saw_event("singer-request"); }))
      << "the request did not reach the interface";
}

TEST_F(HostLinkEndToEnd, TheLinkComesBackAfterTheServerIsStoppedAndStarted) {
  std::uint16_t port = start_server();
  result("stop_local_server");
  EXPECT_FALSE(lan_connected());
  port = start_server();
  ASSERT_NE(port, 0);
  auto ann = join(port, "Ann");
  result("resend_show_state", {{"accepting", false}});
  const auto toggled = ann->recv_type("requests_toggled");
  ASSERT_TRUE(toggled);
  EXPECT_EQ(*toggled, R"({"type":"requests_toggled","accepting":false})");
}

}  // namespace
}  // namespace orv::testing
