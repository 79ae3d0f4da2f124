// End to end on this machine: the real local server, the real LAN link started by the server
// commands, and real websocket clients as phones. Commands go through the dispatcher.
#include <fstream>

#include "app/commands/requests.hpp"
#include "app/commands/singers.hpp"
#include "app/host_command_rig.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

class HostLinkEndToEnd : public HostCommandRig {
 protected:
  HostLinkEndToEnd() {
    app::register_singer_commands(registry(), clock_);
    app::register_request_commands(registry(), clock_);
  }

  // The payload of the first event of that name (null when there is none).
  ordered_json first_event(const std::string& name) const {
    for (const auto& e : events_.events())
      if (e.name == name) return e.payload;
    return nullptr;
  }

  std::uint16_t start_server() {
    const ordered_json info = result("start_local_server", {{"port", 0}});
    EXPECT_TRUE(wait_until([&] { return lan_connected(); }, 5s, 10ms)) << "the LAN link connects";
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
  ASSERT_TRUE(wait_until([&] { return result("get_connected_singers") == 2; }, 5s, 10ms));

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
  EXPECT_TRUE(wait_until(
      [&] {
        auto s = server().lock();
        std::shared_lock g(s->server->banned_mutex);
        return s->server->banned_singers.size() == 1;
      },
      5s, 10ms));

  // A phone's request reaches the operator's inbox through the server-message handler.
  ann->send(R"({"type":"submit_request","song_id":7,"artist":"Queen","title":"Bohemian Rhapsody",)"
            R"("singer_name":"Ann","singer_count":1,"singer_names":[],"band_name":null})");
  ASSERT_TRUE(wait_until([&] { return saw_event("singer-request"); }, 5s, 10ms))
      << "the request did not reach the interface";
  const ordered_json request = first_event("singer-request");
  const std::string reservation = request.value("rotation_reservation_id", "");
  ASSERT_FALSE(reservation.empty()) << request.dump();

  // The operator accepts it from the inbox: the phone hears its slot, every phone the new line.
  const auto song = data_dir() / "Queen - Bohemian Rhapsody.mp4";
  std::ofstream(song) << "video";
  result("add_song_request", {{"singerName", "Ann"},
                              {"songFilepath", song.string()},
                              {"songTitle", "Bohemian Rhapsody"},
                              {"songArtist", "Queen"},
                              {"rotationReservationId", reservation}});
  const auto confirmed = ann->recv_type("request_confirmed");
  ASSERT_TRUE(confirmed);
  const auto confirmation = ordered_json::parse(*confirmed);
  EXPECT_EQ(confirmation.value("slot", 0), 1) << *confirmed;
  bool ben_saw_song = false;
  for (int i = 0; i < 5 && !ben_saw_song; ++i) {
    auto frame = ben->recv_type("rotation_update");
    ASSERT_TRUE(frame);
    ben_saw_song = frame->find("Bohemian Rhapsody") != std::string::npos;
  }
  EXPECT_TRUE(ben_saw_song);

  // A request naming more singers than the show allows goes back to the phone refused.
  ben->send(R"({"type":"submit_request","song_id":8,"artist":"ABBA","title":"Waterloo",)"
            R"("singer_name":"Ben","singer_count":9,"singer_names":["Ben","A","B","C","D","E",)"
            R"("F","G","H"],"band_name":null})");
  const auto rejected = ben->recv_type("request_rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(ordered_json::parse(*rejected).value("reason", ""),
            "This show allows up to 4 singer(s) per song.")
      << *rejected;
}

TEST_F(HostLinkEndToEnd, TheLinkComesBackAfterTheServerIsStoppedAndStarted) {
  std::uint16_t port = start_server();
  result("stop_local_server");
  EXPECT_FALSE(lan_connected());
  port = start_server();
  ASSERT_NE(port, 0);
  auto ann = join(port, "Ann");
  result("resend_show_state", {{"accepting", false}});
  // If the link connects after the phone joined, the server's own note of the link's arrival
  // and the link's greeting may both reach the phone first, each with the state then in force.
  auto toggled = ann->recv_type("requests_toggled");
  for (int i = 0; i < 4 && toggled && *toggled == R"({"type":"requests_toggled","accepting":true})";
       ++i)
    toggled = ann->recv_type("requests_toggled");
  ASSERT_TRUE(toggled);
  EXPECT_EQ(*toggled, R"({"type":"requests_toggled","accepting":false})");
}

}  // namespace
}  // namespace orv::testing
