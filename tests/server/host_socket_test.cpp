// Host peers on "/host" against a real server: admission, the road of a song request from a
// phone to the host and back, snapshots for late joiners, fan-out and token replacement.
#include <gtest/gtest.h>

#include "core/ascii.hpp"
#include "core/song_key.hpp"
#include "server_test_support.hpp"

namespace orv::server::testing {
namespace {

TEST(HostSocket, AdmissionNeedsTheTokenAndAnAllowedOrigin) {
  TestServer server;
  const std::string token = server.token();
  std::string escaped = token;
  // Ends because the inserted text has no hyphen of its own. The escaped token must be accepted
  // like the plain one, which shows that the query is percent-decoded before the comparison.
  for (std::size_t i; (i = escaped.find('-')) != std::string::npos;) escaped.replace(i, 1, "%2D");
  const std::string upper = ascii_upper(token);

  struct Case {
    std::string target;
    Headers headers;
    int status;
  };
  // The rows also fix the order of the checks. A repeated token is answered with 400 even when the
  // origin is a foreign one, so the query is parsed first. A foreign origin gives 403 although the
  // token is right, while a missing Origin header is accepted. The token is compared with regard
  // to case, and other parameters are ignored.
  const std::vector<Case> cases = {
      {"/host", {}, 401},
      {"/host?token=", {}, 401},
      {"/host?token=" + upper, {}, 401},
      {"/host?token=" + token + "&token=" + token, {}, 400},
      {"/host?token=a&token=b", {{"Origin", "https://evil.example"}}, 400},
      {"/host?token=" + token, {{"Origin", "https://evil.example"}}, 403},
      {"/host?token=" + token, {{"Origin", "https://ex\xe4mple.com"}}, 403},
      {"/host?x=1&token=" + token, {}, 101},
      {"/host?token=" + escaped, {}, 101},
      {"/host?token=" + token, {{"Origin", "http://localhost"}}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Made anew for every row, because a refused or upgraded connection cannot be used for another
    // handshake.
    WsClient peer;
    EXPECT_EQ(peer.connect(server.port, c.target, c.headers), c.status);
    if (c.status == 400) {
      EXPECT_EQ(peer.upgrade_response.body(),
                "Failed to deserialize query string: duplicate field `token`");
    }
  }
  // A plain GET is refused by the websocket layer before any token check.
  EXPECT_EQ(http_request(server.port, "/host").result_int(), 400);
}

TEST(HostSocket, ASongRequestTravelsFromPhoneToHostAndBack) {
  TestServer server;
  auto phone = join_phone(server.port, "Maria", "dev-1");
  ASSERT_TRUE(phone);
  const std::string request =
      R"({"type":"submit_request","song_id":42,"artist":"ABBA","title":"Waterloo","singer_name":"Maria","singer_count":1,"singer_names":["Maria"]})";

  // The request is answered at once and not kept for later, so the phone has to send it again
  // after the host has arrived.
  phone->send(request);  // no host yet
  EXPECT_EQ(
      phone->recv_type("request_rejected"),
      R"({"type":"request_rejected","singer_name":"Maria","reason":"The host is not connected right now — please try again in a moment."})");

  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  // Every host arrival refreshes the phones' accepting state.
  EXPECT_EQ(phone->recv_type("requests_toggled"),
            R"({"type":"requests_toggled","accepting":true})");

  phone->send(request);
  // The host receives a message of another type, with the singer's account and band added as
  // explicit nulls. Comparing the whole text also fixes the order of the fields.
  EXPECT_EQ(
      host.recv_type("new_request"),
      R"({"type":"new_request","singer_name":"Maria","account_id":null,"song_id":42,"artist":"ABBA","title":"Waterloo","singer_count":1,"singer_names":["Maria"],"band_name":null})");

  // The confirmation goes back to the phone unchanged, found by the singer's name.
  host.send(R"({"type":"request_confirmed","singer_name":"Maria","request_id":"r-1","slot":2})");
  EXPECT_EQ(phone->recv_type("request_confirmed"),
            R"({"type":"request_confirmed","singer_name":"Maria","request_id":"r-1","slot":2})");

  // The host's blocked list from its snapshot and its closed requests are applied.
  host.send(
      R"({"type":"rotation_update","line":[],"pause_queue":[],"is_playing":false,"is_break_playing":false,"current_break_track":"","show_applause":false,"hidden_avatar_accounts":[],"taken_song_keys":[],"blocked_song_keys":[")" +
      song_key("abba", "waterloo") +
      R"("],"singer_queues":[],"host_slots":[],"on_deck_message":"","tip_methods":[],"kj_name":"KJ","max_singers":2,"kj_tip_message":"","theme":"neon"})");
  // Phone and host use separate connections with no order between them. Waiting for the phone's
  // copy of the snapshot keeps the next request from overtaking it.
  auto phone_rotation = phone->recv_type("rotation_update");
  ASSERT_TRUE(phone_rotation.has_value());
  EXPECT_NE(phone_rotation->find("\"theme\":\"neon\""), std::string::npos);
  // The phones are not told which songs are blocked. They learn it only through a rejection.
  EXPECT_EQ(phone_rotation->find("blocked_song_keys"), std::string::npos);
  phone->send(request);
  auto blocked = phone->recv_type("request_rejected");
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(
      *blocked,
      R"({"type":"request_rejected","singer_name":"Maria","reason":"\"Waterloo\" is not available at this show — the host has it on tonight's blocked list."})");

  host.send(R"({"type":"requests_toggled","accepting":false})");
  // Waits for the switch to arrive before sending again, for the same reason as with the snapshot.
  EXPECT_TRUE(phone->recv_type("requests_toggled").has_value());
  // A different song, so the blocked list cannot be the cause of the refusal. It also leaves out
  // the artist and sends no singer names, and is still understood as a request.
  phone->send(
      R"({"type":"submit_request","song_id":1,"title":"Other","singer_name":"Maria","singer_count":1,"singer_names":[]})");
  auto closed = phone->recv_type("request_rejected");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(
      *closed,
      R"({"type":"request_rejected","singer_name":"Maria","reason":"The host is not accepting requests at this time."})");
}

TEST(HostSocket, LateJoinersGetTheLastSnapshotFirst) {
  TestServer server;
  WsClient first;
  ASSERT_EQ(first.connect(server.port, server.host_target()), 101);
  first.send(
      R"({"type":"rotation_update","line":[],"pause_queue":[],"is_playing":true,"is_break_playing":false,"current_break_track":"B","show_applause":false,"hidden_avatar_accounts":[],"taken_song_keys":[],"blocked_song_keys":[],"singer_queues":[],"host_slots":[{"request_id":"r","slot":0,"singer_name":"Ann","is_current":true,"song_title":"","song_artist":"","singer_id":""}],"on_deck_message":"","tip_methods":[],"kj_name":"","max_singers":1,"kj_tip_message":"","theme":""})");
  // Kept as raw text, to be compared later with what a second host is sent.
  const auto state_frame = first.recv_type("rotation_state");  // the sender gets it too
  ASSERT_TRUE(state_frame.has_value());

  auto phone = join_phone(server.port, "Ann");
  ASSERT_TRUE(phone);
  // Takes the cached copy out of the way, so that the two reads further down begin with what the
  // second host's arrival causes.
  EXPECT_TRUE(phone->recv_type("rotation_update").has_value());  // from the cache

  WsClient second;
  ASSERT_EQ(second.connect(server.port, server.host_target()), 101);
  // Reads the very next frame instead of searching by type, because the snapshot must come before
  // anything else and be identical to the one the first host received.
  EXPECT_EQ(second.recv(), state_frame);
  // Its arrival refreshes every phone: the snapshot, then the accepting state.
  auto a = phone->recv();
  auto b = phone->recv();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->find("\"type\":\"rotation_update\""), std::string::npos);
  EXPECT_EQ(*b, R"({"type":"requests_toggled","accepting":true})");

  // Both peers get every relay, the sender included; garbage is ignored.
  second.send("[1,2");
  second.send_binary("xx");
  second.send(R"({"type":"remote_next"} trailing)");
  second.send(R"({"type":"remote_next"})");
  EXPECT_EQ(first.recv_type("remote_next_requested"), R"({"type":"remote_next_requested"})");
  EXPECT_EQ(second.recv_type("remote_next_requested"), R"({"type":"remote_next_requested"})");
}

TEST(HostSocket, OversizedHostMessagesEndTheConnection) {
  ServerOptions o = loopback_options();
  // Lowered so that the 2000 letters in the name below go well past it.
  o.host_message_max = 1024;
  TestServer server(o);
  WsClient peer;
  ASSERT_EQ(peer.connect(server.port, server.host_target()), 101);
  peer.send(R"({"type":"ban_singer","singer_name":")" + std::string(2000, 'b') + "\"}");
  EXPECT_TRUE(peer.wait_closed());
  // The message is dropped as a whole, so no ban is stored, not even with a shortened name.
  EXPECT_TRUE(server.state->banned_singers.empty());
  // The server notices the end of the connection in its own time, so the test polls for it instead
  // of checking once.
  EXPECT_TRUE(wait_until([&] { return !server.state->host_connected(); }, 3s));
}

TEST(HostSocket, AReplacedTokenEndsEarlierConnectionsAtTheirNextFrame) {
  TestServer server;
  // Taken before the token is replaced, since host_target() is asked again later for an address
  // that works with the new one.
  const std::string old_target = server.host_target();
  WsClient listener, talker;
  ASSERT_EQ(listener.connect(server.port, old_target), 101);
  ASSERT_EQ(talker.connect(server.port, old_target), 101);
  // A finished handshake does not yet mean that the server has subscribed the peer. Without this
  // wait the token could be replaced, and the message below published, before the listener is
  // there to receive it.
  ASSERT_TRUE(wait_until([&] { return server.state->host_tx.receiver_count() == 2; }, 3s));
  server.state->replace_remote_token("11111111-2222-4333-8444-555555555555");

  WsClient stale, fresh;
  EXPECT_EQ(stale.connect(server.port, old_target), 401);
  ASSERT_EQ(fresh.connect(server.port, server.host_target()), 101);

  // The talker's next frame is dropped undispatched, and so is its connection.
  talker.send(R"({"type":"ban_singer","singer_name":"x"})");
  EXPECT_TRUE(talker.wait_closed());
  // The talker is cut off without a closing handshake, unlike the listener below, which is sent a
  // close frame.
  EXPECT_FALSE(talker.got_close_frame());
  EXPECT_TRUE(server.state->banned_singers.empty());

  // The next published message reaches the listener as a close frame instead.
  fresh.send(R"({"type":"remote_play"})");
  EXPECT_TRUE(fresh.recv_type("remote_play_requested").has_value());
  EXPECT_TRUE(listener.wait_closed());
  EXPECT_TRUE(listener.got_close_frame());
  // The close frame carries no status code, so the client is given no reason for it.
  EXPECT_EQ(listener.close_reason().code, websocket::close_code::none);
  EXPECT_FALSE(listener.recv(0ms).has_value());  // it has ended: every frame it carried is in
}

}  // namespace
}  // namespace orv::server::testing
