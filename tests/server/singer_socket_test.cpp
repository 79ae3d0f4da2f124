// Phones on "/singer" against a real server: joining, the name and ban rules, the greeting,
// the size and silence limits, and bans that reach phones already connected.
#include <gtest/gtest.h>

#include <map>

#include "server/host_dispatch.hpp"
#include "server/singer_handling.hpp"
#include "server_test_support.hpp"

namespace orv::server::testing {
namespace {

std::string connect_msg(const std::string& name, const std::string& device = "") {
  std::string m = R"({"type":"connect_to_show","name":")" + name + "\"";
  if (!device.empty()) m += R"(,"device_id":")" + device + "\"";
  return m + "}";
}

// The text of a member of a frame (the first one of that name).
std::string member_text(const std::string& frame, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = frame.find(key);
  if (at == std::string::npos) return "";
  const auto from = at + key.size();
  return frame.substr(from, frame.find('"', from) - from);
}

// The host's page of no songs under the request id `id`.
std::string empty_page_with_id(const std::string& id) {
  return R"({"type":"library_results","request_id":")" + id +
         R"(","songs":[],"total_count":0,"page":1,"has_more":false})";
}

// The host's page for a forwarded browse.
std::string empty_page(const std::string& forwarded) {
  return empty_page_with_id(member_text(forwarded, "request_id"));
}

// Connects, sends `first`, and answers what came back before the connection ended.
struct Outcome {
  std::vector<std::string> frames;
  bool ended = false;
  bool close_frame = false;
};
Outcome first_message(std::uint16_t port, const std::string& first, WsClient* keep = nullptr) {
  WsClient local;
  WsClient& c = keep ? *keep : local;
  EXPECT_EQ(c.connect(port, "/singer"), 101);
  c.send(first);
  Outcome o;
  o.ended = c.wait_closed(keep ? 300ms : 3s);
  o.frames = c.drain(50ms);
  o.close_frame = c.got_close_frame();
  return o;
}

TEST(SingerSocket, JoinsIsAnnouncedAndGreeted) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);

  WsClient phone;
  ASSERT_EQ(phone.connect(server.port, "/singer"), 101);
  phone.send(
      R"({"type":"connect_to_show","name":"  Maria ","device_id":"dev-1","account_id":"acc"})");
  EXPECT_EQ(
      phone.recv(),
      R"({"type":"show_connected","show_name":"Local Show","accepting_requests":true,"venue_lat":null,"venue_lng":null,"show_code":null})");
  // The host's own arrival told the phones (not the host) whether requests are open: the first
  // frames the host reads are the phone's.
  EXPECT_EQ(host.recv(), R"({"type":"singer_connected","name":"Maria","account_id":"acc"})");
  EXPECT_EQ(host.recv(),
            R"({"type":"singer_identity","name":"Maria","device_id":"dev-1","account_id":"acc"})");
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 1; }, 3s));

  // Garbage later on is ignored; the connection stays.
  phone.send("not json");
  phone.send_binary("\x01\x02");
  phone.send(R"({"type":"pause_self"})");
  EXPECT_EQ(phone.recv_type("pause_confirmed"),
            R"({"type":"pause_confirmed","singer_name":"Maria"})");

  phone.send(R"({"type":"no_such_type"})");
  phone.send(R"({"type":"check_in"})");
  EXPECT_TRUE(host.recv_type("check_in_requested").has_value());
}

TEST(SingerSocket, GreetingCarriesTheCachedRotationAndClosedRequests) {
  TestServer server;
  server.state->publish_to_singers(link::PauseExpired{"nobody"});  // no phone yet: lost
  {
    ServerToSingerMessage cached = SingerRotation{.kj_name = "DJ Z"};
    std::unique_lock lock(server.state->singer_rotation_mutex);
    server.state->last_singer_rotation = cached;
  }
  server.state->accepting_requests = false;
  WsClient phone;
  ASSERT_EQ(phone.connect(server.port, "/singer"), 101);
  phone.send(connect_msg("Ann"));
  // The greeting may be slow to come on a loaded machine; once it is there the rest follows it.
  std::vector<std::string> frames;
  if (auto greeting = phone.recv()) frames.push_back(*greeting);
  for (auto& f : phone.drain()) frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NE(frames[0].find("\"accepting_requests\":false"), std::string::npos);
  EXPECT_NE(frames[1].find("\"kj_name\":\"DJ Z\""), std::string::npos);
  EXPECT_EQ(frames[2], R"({"type":"requests_toggled","accepting":false})");
}

TEST(SingerSocket, RefusedFirstMessages) {
  TestServer server;
  const std::string thirty(30, 'x');
  const std::string accented = "\xc3\xa9" + std::string(29, 'e');  // 30 characters, 31 bytes

  auto unparsable = first_message(server.port, "{oops");
  EXPECT_TRUE(unparsable.ended);
  EXPECT_TRUE(unparsable.frames.empty());
  EXPECT_FALSE(unparsable.close_frame);

  auto other = first_message(server.port, R"({"type":"check_in"})");
  EXPECT_TRUE(other.ended);
  EXPECT_TRUE(other.frames.empty());
  EXPECT_TRUE(other.close_frame);

  auto too_long = first_message(server.port, connect_msg(thirty + "y"));
  ASSERT_EQ(too_long.frames.size(), 1u);
  EXPECT_EQ(too_long.frames[0], R"({"type":"connection_rejected","singer_name":")" + thirty +
                                    R"(y","reason":"Stage name must be 30 characters or fewer."})");
  EXPECT_TRUE(too_long.close_frame);

  auto control = first_message(server.port, connect_msg("Bo\\u0007b"));
  ASSERT_EQ(control.frames.size(), 1u);
  EXPECT_EQ(control.frames[0],
            R"({"type":"connection_rejected","singer_name":"Bo\u0007b","reason":"A singer name )"
            R"(can't contain control characters (such as line breaks or tabs)."})");
  EXPECT_TRUE(control.close_frame);

  auto spaced = join_phone(server.port, "  " + thirty + "  ");
  auto wide = join_phone(server.port, accented);
  EXPECT_TRUE(spaced && wide);
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 2; }, 3s));
}

TEST(SingerSocket, NameClaimsFollowTheDeviceKey) {
  TestServer server;
  auto maria = join_phone(server.port, "Maria", "dev-1");
  ASSERT_TRUE(maria);
  auto again = join_phone(server.port, "maria", "dev-1");  // same device: accepted
  ASSERT_TRUE(again);
  auto taken = first_message(server.port, connect_msg("MARIA", "dev-2"));
  ASSERT_EQ(taken.frames.size(), 1u);
  EXPECT_EQ(taken.frames[0], R"({"type":"name_taken","name":"MARIA"})");

  // Without a device id the claim belongs to the connection and ends with it.
  auto anon1 = join_phone(server.port, "  ");
  ASSERT_TRUE(anon1);
  auto anon2 = first_message(server.port, connect_msg(""));
  ASSERT_EQ(anon2.frames.size(), 1u);
  EXPECT_EQ(anon2.frames[0], R"({"type":"name_taken","name":"anonymous"})");
  anon1.reset();
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 2; }, 3s));
  auto anon3 = join_phone(server.port, "");
  EXPECT_TRUE(anon3);

  // Any number of kiosk displays at once.
  auto kiosk1 = join_phone(server.port, " KIOSK ");
  auto kiosk2 = join_phone(server.port, "kiosk");
  EXPECT_TRUE(kiosk1 && kiosk2);
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 5; }, 3s));
}

TEST(SingerSocket, BrowsingFirstJoinsAnonymouslyWithoutClaim) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto named = join_phone(server.port, "anonymous", "dev-1");
  ASSERT_TRUE(named);
  ASSERT_TRUE(host.recv_type("singer_identity").has_value());  // the last of its join

  WsClient browser;
  ASSERT_EQ(browser.connect(server.port, "/singer"), 101);
  browser.send(
      R"({"type":"browse_library","query":"abba","page":1,"page_size":10,"request_id":"b1"})");
  ASSERT_TRUE(browser.recv_type("show_connected").has_value());
  // The host reads every frame of the browser in turn: no identity comes among them.
  EXPECT_EQ(host.recv(), R"({"type":"singer_connected","name":"anonymous","account_id":null})");
  auto forwarded = host.recv();
  ASSERT_TRUE(forwarded.has_value());
  EXPECT_NE(forwarded->find("\"type\":\"browse_library_forwarded\""), std::string::npos);
  host.send(empty_page(*forwarded));
  auto page = browser.recv_type("library_results");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(member_text(*page, "request_id"), "b1");
  // Its identity is fixed, and it has none to act for: a later connect_to_show changes nothing
  // and a pause is not passed on; browsing still is.
  browser.send(connect_msg("Zed"));
  browser.send(R"({"type":"pause_self"})");
  browser.send(R"({"type":"browse_library","query":"x","page":1,"page_size":5})");
  auto next = host.recv();
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->find("\"type\":\"browse_library_forwarded\""), std::string::npos) << *next;
}

// Phones choose their request ids freely (and alike): each page goes to the phone that asked,
// under the id it asked with, ahead of what every phone is sent, and to no other phone.
TEST(SingerSocket, LibraryPagesGoToThePhoneThatAsked) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto ann = join_phone(server.port, "Ann");
  auto bea = join_phone(server.port, "Bea");
  ASSERT_TRUE(ann && bea);
  const std::string ask = R"({"type":"browse_library","query":"q","page":1,"page_size":5,)"
                          R"("request_id":"1"})";
  ann->send(ask);
  auto first = host.recv_type("browse_library_forwarded");
  bea->send(ask);
  auto second = host.recv_type("browse_library_forwarded");
  ASSERT_TRUE(first && second);
  const std::string ann_id = member_text(*first, "request_id");
  const std::string bea_id = member_text(*second, "request_id");
  EXPECT_NE(ann_id, bea_id);
  auto page = [](const std::string& id, const std::string& title) {
    return R"({"type":"library_results","request_id":")" + id +
           R"(","songs":[{"id":1,"artist":"A","title":")" + title +
           R"(","taken":false}],"total_count":1,"page":1,"has_more":false})";
  };
  host.send(page(bea_id, "For Bea"));
  host.send(page(ann_id, "For Ann"));
  // An id the server did not hand out still reaches every phone, as before.
  host.send(page("elsewhere", "For all"));

  auto got = [](WsClient& phone) {
    std::vector<std::string> pages;
    while (auto f = phone.recv_type("library_results", 1s)) pages.push_back(*f);
    return pages;
  };
  const auto ann_pages = got(*ann), bea_pages = got(*bea);
  ASSERT_EQ(ann_pages.size(), 2u);
  EXPECT_NE(
      ann_pages[0].find(R"("request_id":"1","songs":[{"id":1,"artist":"A","title":"For Ann")"),
      std::string::npos)
      << ann_pages[0];
  EXPECT_NE(ann_pages[1].find("For all"), std::string::npos);
  ASSERT_EQ(bea_pages.size(), 2u);
  EXPECT_NE(
      bea_pages[0].find(R"("request_id":"1","songs":[{"id":1,"artist":"A","title":"For Bea")"),
      std::string::npos)
      << bea_pages[0];
  // Answered once: a second page under the same forwarded id goes to nobody.
  host.send(page(ann_id, "Again"));
  host.send(page("elsewhere", "Once more for all"));
  auto next = bea->recv_type("library_results");
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->find("Once more for all"), std::string::npos) << *next;
}

// A phone sending hundreds of browses has one with the host at a time, like any other phone:
// another phone's browse is forwarded behind one of them at most and answered whatever the first
// phone sends; the flood's pages go to it alone, only the newest of what waited is asked, and a
// phone that asked nothing receives no page at all.
TEST(SingerSocket, OnePhoneFloodingBrowsesHoldsNoOtherUp) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto flo = join_phone(server.port, "Flo");
  auto ann = join_phone(server.port, "Ann");
  auto quinn = join_phone(server.port, "Quinn");
  ASSERT_TRUE(flo && ann && quinn);
  auto browse = [](const std::string& id) {
    return R"({"type":"browse_library","query":")" + id + R"(","page":1,"page_size":5,)" +
           R"("request_id":")" + id + R"("})";
  };
  constexpr int kFlood = 300;
  for (int i = 0; i < kFlood; ++i) flo->send(browse("f" + std::to_string(i)));
  ann->send(browse("mine"));
  // A phone's messages are handled in order: once its pause is confirmed, the flood has been.
  flo->send(R"({"type":"pause_self"})");
  ASSERT_TRUE(flo->recv_type("pause_confirmed").has_value());

  std::map<std::string, std::string> forwarded;  // query -> the server's id
  while (auto f = host.recv_type("browse_library_forwarded", 500ms))
    forwarded[member_text(*f, "query")] = member_text(*f, "request_id");
  ASSERT_EQ(forwarded.size(), 2u);
  ASSERT_TRUE(forwarded.contains("f0"));
  ASSERT_TRUE(forwarded.contains("mine"));

  host.send(empty_page_with_id(forwarded["mine"]));
  auto mine = ann->recv_type("library_results");
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(member_text(*mine, "request_id"), "mine");

  host.send(empty_page_with_id(forwarded["f0"]));
  auto newest = host.recv_type("browse_library_forwarded");
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(member_text(*newest, "query"), "f" + std::to_string(kFlood - 1));
  host.send(empty_page(*newest));
  EXPECT_FALSE(host.recv_type("browse_library_forwarded", 300ms).has_value());

  std::vector<std::string> flo_pages;
  while (auto f = flo->recv_type("library_results", 500ms))
    flo_pages.push_back(member_text(*f, "request_id"));
  EXPECT_EQ(flo_pages, (std::vector<std::string>{"f0", "f" + std::to_string(kFlood - 1)}));
  EXPECT_FALSE(quinn->recv_type("library_results", 300ms).has_value());
  EXPECT_FALSE(ann->recv_type("library_results", 100ms).has_value());
}

// A phone banned as Bob, against one free name, for each kind of first message: only a join
// under a free name lets its request, message and claim reach the host; a connection that opened
// by browsing may only browse, and is told so; a ban is never got round.
TEST(SingerSocket, BannedAndFreeNamesByFirstMessage) {
  TestServer server;
  replace_banned_singers(*server.state,
                         {link::BannedSingerView{"Bob", std::nullopt, std::nullopt}});
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto witness = join_phone(server.port, "Witness", "dev-w");  // closes each case on the host
  ASSERT_TRUE(witness);
  ASSERT_TRUE(host.recv_type("singer_identity").has_value());

  auto submit = [](const std::string& name) {
    return R"({"type":"submit_request","song_id":7,"artist":"A","title":"T","singer_name":")" +
           name + R"(","singer_count":1,"singer_names":[")" + name + R"("]})";
  };
  auto message = [](const std::string& name) {
    return R"({"type":"send_message_to_host","singer_name":")" + name + R"(","text":"hi"})";
  };
  auto claim = [](const std::string& name) {
    return R"({"type":"request_claim","target_name":")" + name + R"("})";
  };
  const std::string browse = R"({"type":"browse_library","query":"q","page":1,"page_size":5})";
  auto join = [](const std::string& name) {
    return R"({"type":"connect_to_show","name":")" + name + R"(","device_id":"dev-)" + name +
           R"(","account_id":"acc-)" + name + R"("})";
  };
  const std::vector<std::string> acting = {"new_request", "singer_message_received",
                                           "claim_requested"};

  struct Case {
    std::string first;                    // browse, join, submit, message or claim
    std::string name;                     // Bob (banned) or Carl (free)
    std::vector<std::string> phone_sees;  // frames, in order, after the greeting (if any)
    bool closed;                          // the server ends the connection
    bool reaches_host;                    // the request, the message and the claim
  };
  const std::string need_name = std::string(kNeedNameText);
  const std::vector<Case> cases = {
      {"browse",
       "Bob",
       {R"({"type":"request_rejected","singer_name":"Bob","reason":"Connection rejected"})",
        R"({"type":"connection_rejected","singer_name":"Bob","reason":"Connection rejected"})",
        R"({"type":"connection_rejected","singer_name":"Bob","reason":"Connection rejected"})"},
       false,
       false},
      {"browse",
       "Carl",
       {R"({"type":"request_rejected","singer_name":"Carl","reason":")" + need_name + R"("})"},
       false,
       false},
      {"join",
       "Bob",
       {R"({"type":"connection_rejected","singer_name":"Bob","reason":"Connection rejected"})"},
       true,
       false},
      {"join", "Carl", {}, false, true},
      {"submit", "Bob", {}, true, false},
      {"submit", "Carl", {}, true, false},
      {"message", "Bob", {}, true, false},
      {"message", "Carl", {}, true, false},
      {"claim", "Bob", {}, true, false},
      {"claim", "Carl", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " as " + c.name);
    WsClient phone;
    ASSERT_EQ(phone.connect(server.port, "/singer"), 101);
    const std::string first = c.first == "browse"    ? browse
                              : c.first == "join"    ? join(c.name)
                              : c.first == "submit"  ? submit(c.name)
                              : c.first == "message" ? message(c.name)
                                                     : claim(c.name);
    phone.send(first);
    std::vector<std::string> seen;
    if (c.closed) {
      EXPECT_TRUE(phone.wait_closed());
      EXPECT_TRUE(phone.got_close_frame());
      seen = phone.drain(50ms);
    } else {
      ASSERT_TRUE(phone.recv_type("show_connected").has_value());
      phone.send(submit(c.name));
      phone.send(message(c.name));
      phone.send(claim(c.name));
      // Handled in order: once this reaches the host, so has all the phone passed on.
      phone.send(R"({"type":"browse_library","query":"end of case","page":1,"page_size":5})");
      for (std::size_t i = 0; i < c.phone_sees.size(); ++i)
        if (auto f = phone.recv_type(c.phone_sees[i].substr(9, c.phone_sees[i].find('"', 9) - 9)))
          seen.push_back(*f);
      EXPECT_FALSE(phone.wait_closed(0ms));
    }
    EXPECT_EQ(seen, c.phone_sees);

    // A refused first message is all a closed phone sent; the witness's check-in then ends what
    // the host heard of the case.
    if (c.closed) witness->send(R"({"type":"check_in"})");
    const std::string end_of_case = c.closed ? "\"check_in_requested\"" : "\"end of case\"";
    std::vector<std::string> heard;
    bool ended = false;
    while (auto f = host.recv(3s)) {
      if ((ended = f->find(end_of_case) != std::string::npos)) break;
      // A phone's next browse goes to the host once the one before it is answered.
      if (f->find(R"("type":"browse_library_forwarded")") != std::string::npos)
        host.send(empty_page(*f));
      for (const auto& tag : acting)
        if (f->find("\"type\":\"" + tag + "\"") != std::string::npos) heard.push_back(tag);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(heard, c.reaches_host ? acting : std::vector<std::string>{});
  }
}

// A kiosk display takes requests for the singers who walk up to it; it cannot act for a singer
// whose name a phone holds, nor for a banned one.
TEST(SingerSocket, AKioskRequestsForWalkUpSingers) {
  TestServer server;
  replace_banned_singers(*server.state,
                         {link::BannedSingerView{"Bob", std::nullopt, std::nullopt}});
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto dana = join_phone(server.port, "Dana", "danas-phone");
  auto kiosk = join_phone(server.port, "Kiosk");
  ASSERT_TRUE(dana && kiosk);
  auto submit = [](const std::string& name) {
    return R"({"type":"submit_request","song_id":7,"artist":"A","title":"T","singer_name":")" +
           name + R"(","singer_count":1,"singer_names":[")" + name + R"("]})";
  };
  kiosk->send(submit("Dana"));
  kiosk->send(submit("Bob"));
  kiosk->send(submit("Carl"));
  auto first = kiosk->recv_type("request_rejected");
  auto second = kiosk->recv_type("request_rejected");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, R"({"type":"request_rejected","singer_name":"Dana","reason":")" +
                        std::string(kNameOnAPhoneText) + "\"}");
  EXPECT_EQ(*second,
            R"({"type":"request_rejected","singer_name":"Bob","reason":"Connection rejected"})");
  auto heard = host.recv_type("new_request");
  ASSERT_TRUE(heard.has_value());
  EXPECT_NE(heard->find(R"("singer_name":"Carl")"), std::string::npos) << *heard;
}

// A phone that cannot keep up while the line changes: it is handed the newest line, not every
// line it missed, and its own answer does not wait behind them.
TEST(SingerSocket, ASlowPhoneGetsTheNewestLineNotABacklog) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  WsClient slow;
  ASSERT_EQ(slow.connect(server.port, "/singer", {}, false), 101);
  slow.send(connect_msg("Slow"));
  ASSERT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 1; }, 3s));

  // Snapshots of a long line, far more than the sockets between can hold.
  constexpr int kSnapshots = 100;
  link::RotationUpdate u;
  for (int i = 0; i < 4000; ++i)
    u.line.push_back(link::LineSlotSingerView{{"Singer number " + std::to_string(i)}});
  for (int i = 0; i < kSnapshots; ++i) {
    u.kj_name = "version " + std::to_string(i);
    dispatch_host_message(*server.state, u);
  }
  slow.send(R"({"type":"browse_library","query":"q","page":1,"page_size":5,"request_id":"mine"})");
  auto forwarded = host.recv_type("browse_library_forwarded", 10s);
  ASSERT_TRUE(forwarded.has_value());
  const std::string key = "\"request_id\":\"";
  const auto at = forwarded->find(key) + key.size();
  const std::string id = forwarded->substr(at, forwarded->find('"', at) - at);
  // The host's answer, handled here as the host's socket would: the page is in the phone's
  // queue once this returns.
  dispatch_host_message(*server.state, link::LibraryResults{id, {}, 0, 1, false});

  slow.start_reading();
  int lines = 0;
  std::optional<int> page_after;
  std::string last;
  while (auto f = slow.recv(2s)) {
    if (f->find("\"type\":\"rotation_update\"") != std::string::npos) {
      ++lines;
      last = *f;
    } else if (f->find("\"type\":\"library_results\"") != std::string::npos) {
      page_after = lines;
    }
  }
  EXPECT_LT(lines, kSnapshots / 2);
  EXPECT_NE(last.find("\"kj_name\":\"version " + std::to_string(kSnapshots - 1) + "\""),
            std::string::npos);
  ASSERT_TRUE(page_after.has_value());
  EXPECT_LT(*page_after, lines) << "the page came after every line";
}

TEST(SingerSocket, OriginAndSubprotocol) {
  TestServer server;
  WsClient foreign;
  EXPECT_EQ(foreign.connect(server.port, "/singer", {{"Origin", "https://evil.example"}}), 403);
  WsClient binary;
  EXPECT_EQ(binary.connect(server.port, "/singer", {{"Origin", "https://ex\xe4mple.com"}}), 403);
  WsClient own;
  EXPECT_EQ(own.connect(server.port, "/singer", {{"Origin", "http://localhost:3000"}}), 101);

  WsClient proto;
  EXPECT_EQ(proto.connect(server.port, "/singer", {{"Sec-WebSocket-Protocol", " orv.v1 , orv.v0"}}),
            101);
  EXPECT_EQ(proto.upgrade_response[http::field::sec_websocket_protocol], "orv.v1");

  EXPECT_EQ(http_request(server.port, "/singer").result_int(), 400);  // not an upgrade
}

TEST(SingerSocket, OversizedMessagesEndTheConnection) {
  ServerOptions o = loopback_options();
  o.singer_message_max = 4096;
  TestServer server(o);
  auto phone = join_phone(server.port, "Ann");
  ASSERT_TRUE(phone);
  phone->send(R"({"type":"send_message_to_host","singer_name":"Ann","text":")" +
              std::string(5000, 'a') + "\"}");
  EXPECT_TRUE(phone->wait_closed());
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 0; }, 3s));
}

TEST(SingerSocket, SilentConnectionsAreClosed) {
  ServerOptions o = loopback_options();
  o.singer_identify_timeout = 300ms;
  o.singer_idle_timeout = 1000ms;
  TestServer server(o);

  WsClient mute;  // never identifies
  ASSERT_EQ(mute.connect(server.port, "/singer"), 101);
  EXPECT_TRUE(mute.wait_closed(2s));

  // A joined phone that answers the server's pings stays; one that reads nothing (and so
  // answers no ping) is closed and unregistered.
  auto alive = join_phone(server.port, "Alive");
  ASSERT_TRUE(alive);
  WsClient dead;
  ASSERT_EQ(dead.connect(server.port, "/singer", {}, false), 101);
  dead.send(connect_msg("Dead"));
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 2; }, 1s));
  EXPECT_TRUE(wait_until([&] { return server.state->read_connected_singers() == 1; }, 5s));
  // The server pings after half an idle time of silence: four answered pings span twice the
  // time after which a phone that does not answer is closed.
  ASSERT_TRUE(alive->wait_pings(4, 20s));
  EXPECT_FALSE(alive->wait_closed(0ms));
  server.state->publish_to_singers(link::PauseExpired{"x"});
  EXPECT_TRUE(alive->recv_type("pause_expired").has_value());
}

TEST(SingerSocket, BanTurnsAwayPhonesAlreadyConnected) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto bob = join_phone(server.port, "Bob", "dev-b");
  auto alice = join_phone(server.port, "Alice", "dev-a");
  ASSERT_TRUE(bob && alice);
  for (int joins = 0; joins < 2; ++joins)  // each join ends with the phone's identity
    ASSERT_TRUE(host.recv_type("singer_identity").has_value());

  host.send(R"({"type":"ban_singer","singer_name":"bob"})");
  EXPECT_EQ(bob->recv_type("connection_rejected"),
            R"({"type":"connection_rejected","singer_name":"Bob","reason":"Connection rejected"})");
  EXPECT_TRUE(bob->wait_closed());
  EXPECT_TRUE(bob->got_close_frame());
  EXPECT_EQ(host.recv_type("singer_disconnected"),
            R"({"type":"singer_disconnected","name":"Bob"})");
  EXPECT_EQ(server.state->read_connected_singers(), 1u);

  // Alice saw the rejection (it names Bob) and stays: she is handed what comes after it.
  EXPECT_TRUE(alice->recv_type("connection_rejected").has_value());
  server.state->publish_to_singers(link::PauseExpired{"later"});
  EXPECT_TRUE(alice->recv_type("pause_expired").has_value());
  EXPECT_FALSE(alice->wait_closed(0ms));

  // Bob can no longer join under any case of his name.
  auto again = first_message(server.port, connect_msg(" BOB ", "dev-x"));
  ASSERT_EQ(again.frames.size(), 1u);
  EXPECT_EQ(again.frames[0],
            R"({"type":"connection_rejected","singer_name":"BOB","reason":"Connection rejected"})");
}

// Between a ban reaching the server and the phone's connection closing, a request the phone
// sent before it heard of the ban is answered with the ban's text, once; what is meant for the
// phone alone goes out ahead of the close.
TEST(SingerSocket, ARequestThatCrossesItsBanIsAnsweredWithTheBansText) {
  TestServer server;
  WsClient host;
  ASSERT_EQ(host.connect(server.port, server.host_target()), 101);
  auto bob = join_phone(server.port, "Bob", "dev-b");
  ASSERT_TRUE(bob);
  ASSERT_TRUE(host.recv_type("singer_identity").has_value());
  std::shared_ptr<ConnectionControl> control;
  {
    std::shared_lock lock(server.state->connections_mutex);
    for (const auto& [id, conn] : server.state->connections)
      if (conn.name == "Bob") control = conn.control;
  }
  ASSERT_TRUE(control);
  control->silenced = true;  // the ban's first step; its rejection and close are still to come

  const std::string request =
      R"({"type":"submit_request","song_id":1,"artist":"ABBA","title":"Waterloo",)"
      R"("singer_name":"Bob","singer_count":1,"singer_names":["Bob"]})";
  bob->send(request);
  bob->send(request);
  EXPECT_EQ(bob->recv_type("request_rejected"),
            R"({"type":"request_rejected","singer_name":"Bob","reason":"Connection rejected"})");

  control->send_direct(R"({"type":"pause_expired","singer_name":"Bob"})");
  control->close_at = 0;
  control->wake();
  EXPECT_TRUE(bob->wait_closed());
  const std::vector<std::string> rest = bob->drain(50ms);
  EXPECT_EQ(rest, std::vector<std::string>{R"({"type":"pause_expired","singer_name":"Bob"})"})
      << "the second request is not answered again, and the last answer precedes the close";
  EXPECT_FALSE(host.recv_type("new_request", 200ms).has_value());
}

}  // namespace
}  // namespace orv::server::testing
