// The host link against a real WebSocket server on 127.0.0.1: the outbound queue, the upgrade
// request, received messages, reconnects, the watchdog, stopping, refusals and the token rules.
#include "hostlink/host_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/link_url.hpp"
#include "hostlink/outbound_queue.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "link/host_message.hpp"
#include "link/server_message.hpp"
#include "link_rig.hpp"
#include "support/refusing_sink.hpp"

namespace orv::hostlink {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LinkRig;
using testing::LinkTestServer;
using ::testing::Not;
using testing::ServerMode;
using testing::ServerOptions;
using ::testing::StartsWith;
using testing::wait_until;

link::HostMessage numbered(int i) {
  return link::RequestRejected{"singer " + std::to_string(i), "reason " + std::to_string(i)};
}

std::string type_of(const std::string& text) {
  auto parsed = link::parse_host_message(text);
  return parsed ? std::string(link::host_message_tag(*parsed)) : "unparsed";
}

std::shared_ptr<show::LineShowState> show_with_singer(const std::string& name) {
  auto show = std::make_shared<show::LineShowState>();
  rotation::LineEntry entry;
  entry.singer = Uuid::v4();
  entry.name = name;
  show->lock()->line.slots.emplace_back(std::move(entry));
  return show;
}

TEST(HostClientQueue, UnstartedHandleDropsSilently) {
  auto client = new_host_client(false);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(client->try_queue(numbered(i)), show::QueueOutcome::Closed);
  show::queue_host_message(*client, numbered(0));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(client->is_connected());
  EXPECT_FALSE(client->relay_show_id());
}

// A busy night's line changes leave one snapshot waiting, the newest, behind what was queued
// before it: the answers to phones are never crowded out.
TEST(HostClientQueue, AWaitingLineSnapshotIsReplacedByTheNewer) {
  OutboundQueue queue;
  for (int i = 0; i < 300; ++i) {
    link::RotationUpdate u;
    u.kj_name = "v" + std::to_string(i);
    EXPECT_EQ(queue.try_queue(std::move(u)), show::QueueOutcome::Queued) << i;
    if (i == 100) {
      EXPECT_EQ(queue.try_queue(numbered(1)), show::QueueOutcome::Queued);
    }
  }
  EXPECT_EQ(queue.try_queue(numbered(2)), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.try_pop(), numbered(1));
  auto snapshot = queue.try_pop();
  ASSERT_TRUE(snapshot && std::holds_alternative<link::RotationUpdate>(*snapshot));
  EXPECT_EQ(std::get<link::RotationUpdate>(*snapshot).kj_name, "v299");
  EXPECT_EQ(queue.try_pop(), numbered(2));
}

// Pages for phones and the line's changes take turns, a page first: neither holds the other up,
// and each keeps its order among its own.
TEST(HostClientQueue, CataloguePagesAndTheLineChangesTakeTurns) {
  OutboundQueue queue;
  auto page = [](std::string id) {
    return link::HostMessage(link::LibraryResults{std::move(id), {}, 0, 1, false});
  };
  link::RotationUpdate snapshot;
  snapshot.kj_name = "newest";
  ASSERT_EQ(queue.try_queue(link::SingerRemoved{"Ada", ""}), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.try_queue(std::move(snapshot)), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.try_queue(page("browse-1")), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.try_queue(link::RemoteSearchResults{"remote-1", {}, 0, 1, false}),
            show::QueueOutcome::Queued);
  ASSERT_EQ(queue.try_queue(link::SingerRemoved{"Bo", ""}), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.try_queue(page("browse-2")), show::QueueOutcome::Queued);

  std::vector<std::string> order;
  while (auto m = queue.try_pop()) {
    std::visit(
        [&](const auto& v) {
          using M = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<M, link::LibraryResults> ||
                        std::is_same_v<M, link::RemoteSearchResults>)
            order.push_back(v.request_id);
          else if constexpr (std::is_same_v<M, link::SingerRemoved>)
            order.push_back("removed " + v.singer_name);
          else if constexpr (std::is_same_v<M, link::RotationUpdate>)
            order.push_back("line " + v.kj_name);
          else
            order.push_back("other");
        },
        *m);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"browse-1", "removed Ada", "remote-1", "line newest",
                                             "browse-2", "removed Bo"}));
}

// A queue full of what the server has not taken yet still takes the page a phone waits for, and
// sends it next; only pages beyond their own room give way, the oldest first.
TEST(HostClientQueue, AFullQueueKeepsThePhonesPage) {
  OutboundQueue queue(8);
  auto page = [](int i) {
    return link::HostMessage(link::LibraryResults{"browse-" + std::to_string(i), {}, 0, 1, false});
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(queue.try_queue(numbered(i)), show::QueueOutcome::Queued);
  EXPECT_EQ(queue.try_queue(numbered(8)), show::QueueOutcome::Full);
  EXPECT_EQ(queue.try_queue(page(0)), show::QueueOutcome::Queued);
  EXPECT_EQ(queue.try_pop(), page(0));

  ::testing::internal::CaptureStderr();
  for (int i = 1; i <= 33; ++i) ASSERT_EQ(queue.try_queue(page(i)), show::QueueOutcome::Queued);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Host outbound queue full (32 pages pending) — the oldest page dropped"));
  std::vector<link::HostMessage> out;
  while (auto m = queue.try_pop()) out.push_back(std::move(*m));
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out[0], numbered(0));
  EXPECT_EQ(out[1], page(2));  // page 1 gave way
  EXPECT_EQ(out[14], numbered(7));
  EXPECT_EQ(out.back(), page(33));
}

// A consumer that takes nothing (a held write) lets the queue fill: the waiting removals then give
// way to what must still reach the server, since the line snapshot behind them carries their
// change; a snapshot always finds its place; what nothing carries is refused once the queue
// holds only such messages.
TEST(HostClientQueue, AFullQueueLeavesRemovalsToTheLineSnapshot) {
  OutboundQueue queue(8);
  auto snapshot = [](std::string v) {
    link::RotationUpdate u;
    u.kj_name = std::move(v);
    return link::HostMessage(std::move(u));
  };
  auto removed = [](std::string name) { return link::HostMessage(link::SingerRemoved{name, ""}); };
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(queue.try_queue(removed("r" + std::to_string(i))), show::QueueOutcome::Queued);
    ASSERT_EQ(queue.try_queue(snapshot("v" + std::to_string(i))), show::QueueOutcome::Queued);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.try_queue(numbered(i)), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.size(), 8u);  // four removals, the snapshot, three rejections

  // Full: the four removals make room for the rejection, which is not dropped.
  EXPECT_EQ(queue.try_queue(numbered(3)), show::QueueOutcome::Queued);
  for (int i = 4; i < 7; ++i) ASSERT_EQ(queue.try_queue(numbered(i)), show::QueueOutcome::Queued);
  ASSERT_EQ(queue.size(), 8u);
  // Nothing left to give way: a removal is left to the snapshot that follows it, which gets in.
  EXPECT_EQ(queue.try_queue(removed("r4")), show::QueueOutcome::Queued);
  EXPECT_EQ(queue.try_queue(snapshot("v4")), show::QueueOutcome::Queued);
  EXPECT_EQ(queue.try_queue(numbered(7)), show::QueueOutcome::Full);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("4 waiting removals left to the line snapshot"));
  EXPECT_THAT(err, HasSubstr("a removal left to the line snapshot"));

  std::vector<link::HostMessage> out;
  while (auto m = queue.try_pop()) out.push_back(std::move(*m));
  std::vector<link::HostMessage> want;
  for (int i : {0, 1, 2, 3, 4, 5, 6}) want.push_back(numbered(i));
  want.push_back(snapshot("v4"));
  EXPECT_EQ(out, want);
}

// With the server down, 256 messages wait; the 257th is dropped with one line and the caller is
// never held up. After the connect they go out in order, and the connection's line snapshot
// after them, though it found the queue full.
TEST(HostClientQueue, MessagesQueuedWhileDownAreKeptUpTo256) {
  LinkRig rig;
  rig.show = show_with_singer("Ada");
  const std::uint16_t port = testing::vacant_port();
  auto client = rig.start(lan_host_url(port, "tok"));
  auto early = new_host_client(false);  // a message queued before its start is not sent
  early->try_queue(numbered(-1));

  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(client->try_queue(numbered(i)), show::QueueOutcome::Queued);
  ::testing::internal::CaptureStderr();
  show::queue_host_message(*client, numbered(256));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The link's own retry lines may land in between; the drop is one line of its own.
  const std::string full = "hostlink: Host outbound queue full (256 pending) — dropping message\n";
  ASSERT_NE(err.find(full), std::string::npos) << err;
  EXPECT_EQ(err.find(full, err.find(full) + 1), std::string::npos) << err;

  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-connection-failed"); }, 10s));
  LinkTestServer server(ServerOptions{.port = port});
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.received().size() >= 257; }));
  // A message queued now goes out after anything else the link sends on this connection.
  EXPECT_EQ(client->try_queue(numbered(1000)), show::QueueOutcome::Queued);
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.received().size() >= 258; }));
  const auto texts = server.received();
  ASSERT_EQ(texts.size(), 258u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(texts[i], link::serialize_host_message(numbered(i))) << i;
  EXPECT_EQ(type_of(texts[256]), "rotation_update");
  EXPECT_EQ(texts[257], link::serialize_host_message(numbered(1000)));
  EXPECT_TRUE(client->is_connected());
}

TEST(HostClientLink, UpgradeCarriesOnlyTheRfcHeadersAndTheLogsHideTheToken) {
  LinkRig rig;
  LinkTestServer server;
  const std::string url = lan_host_url(server.port(), "s3cret-t0ken");
  ::testing::internal::CaptureStderr();
  auto client = rig.start(url);
  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-connected"); }, 10s));
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string logged = "ws://127.0.0.1:" + std::to_string(server.port()) + "/host?token=***";
  EXPECT_EQ(rig.first_payload("local-host-connected"), nlohmann::ordered_json(logged));
  EXPECT_THAT(err, Not(HasSubstr("s3cret")));
  EXPECT_TRUE(client->is_connected());

  ASSERT_EQ(server.requests().size(), 1u);
  const auto req = server.requests().front();
  EXPECT_EQ(req.target, "/host?token=s3cret-t0ken");
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers) names.push_back(k);
  EXPECT_THAT(names, ElementsAre("Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                 "Sec-WebSocket-Key"));
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // No show registered: nothing is sent on connecting, so a message queued now comes first.
  EXPECT_EQ(client->try_queue(numbered(1)), show::QueueOutcome::Queued);
  ASSERT_TRUE(server.wait_for([](const auto& s) { return !s.received().empty(); }));
  EXPECT_EQ(server.received(), std::vector<std::string>{link::serialize_host_message(numbered(1))});
}

TEST(HostClientLink, HandsMessagesToTheHandlerInOrderAndRepliesOnTheSameLink) {
  LinkRig rig;
  rig.handler->on_message = [](const link::ServerToHostMessage& m, const LinkContext& link) {
    if (const auto* paused = std::get_if<link::SingerPaused>(&m))
      link.reply(link::RequestRejected{paused->name, "noted"});
  };
  LinkTestServer server;
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() == 1; }));

  server.send_text("not json at all");
  server.send_text(R"({"type":"no_such_message","x":1})");
  server.send_text(R"({"type":"singer_paused"})");  // a field missing
  server.send_text(R"({"type":"show_connected","show_id":"show-9","show_code":null})");
  server.send_text(R"({"name":"Ada","type":"singer_paused"})");
  ASSERT_TRUE(wait_until([&] { return rig.handler->messages().size() == 2; }, 10s));
  const auto messages = rig.handler->messages();
  EXPECT_TRUE(std::holds_alternative<link::ShowConnected>(messages[0]));
  EXPECT_EQ(std::get<link::SingerPaused>(messages[1]).name, "Ada");
  EXPECT_EQ(client->relay_show_id(), "show-9");
  EXPECT_EQ(client->relay_show_code(), std::nullopt);

  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.received().size() == 1; }));
  EXPECT_EQ(server.received()[0],
            R"({"type":"request_rejected","singer_name":"Ada","reason":"noted"})");
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(server.upgrades(), 1u);
}

// A server asking for hundreds of one singer's searches holds up neither the link nor another
// singer: the link reads on while every search worker is busy, and the other singer's search is
// among the next once a worker is free.
TEST(HostClientLink, OneSingersSearchesHoldUpNeitherTheLinkNorAnotherSinger) {
  LinkRig rig;
  // Searches wait here until let through one at a time in the order they came, or all at once
  // when opened.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;                    // searches that came to it
    int admitted = 0;                   // of those, the first so many may go through
    int waiting = 0;                    // searches held at it
    std::vector<std::string> searched;  // request ids, in the order searched
  };
  auto gate = std::make_shared<Gate>();
  rig.handler->on_message = [gate](const link::ServerToHostMessage& m, const LinkContext& link) {
    const auto* browse = std::get_if<link::BrowseLibraryForwarded>(&m);
    if (browse == nullptr) return;
    {
      std::unique_lock lock(gate->mutex);
      const int ticket = gate->arrived++;
      ++gate->waiting;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open || ticket < gate->admitted; });
      --gate->waiting;
      gate->searched.push_back(browse->request_id);
    }
    link.reply(link::LibraryResults{browse->request_id, {}, 0, 1, false});
  };
  auto open_gate = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  // Whatever happens below, the searches are let go before the rig ends.
  struct Release {
    std::function<void()> open;
    ~Release() { open(); }
  } release{open_gate};

  LinkTestServer server;
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() == 1; }));
  auto forwarded = [](const std::string& singer, const std::string& id) {
    return R"({"type":"browse_library_forwarded","request_id":")" + id + R"(","singer_name":")" +
           singer + R"(","query":"q","page":1,"page_size":20})";
  };
  constexpr int kFlood = 400;
  for (int i = 0; i < kFlood; ++i) server.send_text(forwarded("Flo", "f" + std::to_string(i)));
  server.send_text(forwarded("Ann", "ann"));
  server.send_text(R"({"type":"singer_connected","name":"Marker","account_id":null})");
  ASSERT_TRUE(wait_until(
      [&] {
        const auto messages = rig.handler->messages();
        return std::any_of(messages.begin(), messages.end(), [](const auto& m) {
          return std::holds_alternative<link::SingerConnected>(m);
        });
      },
      10s))
      << "the link stopped reading behind the searches";

  // One search through at a time, each once every worker holds the search it took: the order
  // searched is then the order taken, whatever the machine's scheduling, up to the workers'
  // number.
  {
    std::unique_lock lock(gate->mutex);
    const auto ann_searched = [&] {
      return std::find(gate->searched.begin(), gate->searched.end(), "ann") != gate->searched.end();
    };
    while (!ann_searched() && gate->searched.size() < kFlood) {
      ASSERT_TRUE(gate->changed.wait_for(lock, 10s,
                                         [&] {
                                           return static_cast<int>(gate->searched.size()) ==
                                                      gate->admitted &&
                                                  (gate->waiting == 4 || ann_searched());
                                         }))
          << "the search workers stopped after " << gate->searched.size() << " searches";
      if (ann_searched()) break;
      ++gate->admitted;
      gate->changed.notify_all();
    }
  }
  open_gate();
  ASSERT_TRUE(server.wait_for([](const auto& s) {
    const auto texts = s.received();
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.find(R"("request_id":"ann")") != std::string::npos;
    });
  }));
  std::lock_guard lock(gate->mutex);
  const auto at = std::find(gate->searched.begin(), gate->searched.end(), "ann");
  ASSERT_NE(at, gate->searched.end());
  // The workers' first searches were the flood's, and one more of it comes before Ann's turn,
  // not the hundreds a first-come queue would put first.
  EXPECT_LE(at - gate->searched.begin(), 40) << "searched after " << (at - gate->searched.begin());
  EXPECT_TRUE(client->is_connected());
}

// The runtime a link runs on goes away while its search workers are still answering, each page
// waking the link: the link ends on the runtime's side, and its workers are stopped and joined
// there, never from one of their own threads (which could not join itself and would carry on in
// a pool already freed). A race: the sanitizer builds catch it within a few rounds.
TEST(HostClientLink, ALinkEndingWhileItsWorkersAnswerStopsThemFromOutside) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> answered{0};
    {
      LinkRig rig;
      rig.handler->on_message = [&answered](const link::ServerToHostMessage& m,
                                            const LinkContext& link) {
        const auto* browse = std::get_if<link::BrowseLibraryForwarded>(&m);
        if (browse == nullptr) return;
        link.reply(link::LibraryResults{browse->request_id, {}, 0, 1, false});
        ++answered;
      };
      LinkTestServer server;
      rig.start(lan_host_url(server.port(), "tok"));
      ASSERT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() == 1; }));
      for (int i = 0; i < 1000; ++i)
        server.send_text(R"({"type":"browse_library_forwarded","request_id":"b)" +
                         std::to_string(i) + R"(","singer_name":"S)" + std::to_string(i % 7) +
                         R"(","query":"q","page":1,"page_size":20})");
      ASSERT_TRUE(wait_until([&] { return answered.load() >= 50; }, 10s));
    }
    // Every worker was joined with the link: nothing answers any more.
    const int at_end = answered.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answered.load(), at_end);
  }
}

TEST(HostClientLink, ReconnectsAfterTheServerStopsAndStartsAgain) {
  LinkRig rig;
  rig.show = show_with_singer("Ada");
  auto server = std::make_unique<LinkTestServer>();
  const std::uint16_t port = server->port();
  auto client = rig.start(lan_host_url(port, "tok"));
  ASSERT_TRUE(server->wait_for([](const auto& s) { return s.received().size() == 1; }));
  server->send_text(R"({"type":"show_connected","show_id":"s1","show_code":"ABCD"})");
  ASSERT_TRUE(wait_until([&] { return client->relay_show_code() == "ABCD"; }, 10s));

  ::testing::internal::CaptureStderr();
  server.reset();
  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-disconnected"); }, 10s));
  ASSERT_TRUE(wait_until([&] { return rig.count("local-host-connection-failed") >= 2; }, 10s));
  EXPECT_FALSE(client->is_connected());
  EXPECT_EQ(client->relay_show_id(), std::nullopt);  // cleared with each attempt
  EXPECT_EQ(client->relay_show_code(), std::nullopt);

  // Queued while down: sent after the reconnect, ahead of the fresh snapshot.
  client->try_queue(numbered(1));
  client->try_queue(numbered(2));
  server = std::make_unique<LinkTestServer>(ServerOptions{.port = port});
  ASSERT_TRUE(server->wait_for([](const auto& s) { return s.received().size() == 3; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Host client connection closed or errored. Reconnecting..."));
  EXPECT_THAT(err, HasSubstr("Host client failed to connect to ws://127.0.0.1:" +
                             std::to_string(port) + "/host?token=***: "));
  const auto texts = server->received();
  EXPECT_EQ(texts[0], link::serialize_host_message(numbered(1)));
  EXPECT_EQ(texts[1], link::serialize_host_message(numbered(2)));
  EXPECT_EQ(type_of(texts[2]), "rotation_update");
  EXPECT_THAT(texts[2], HasSubstr("\"names\":[\"Ada\"]"));
  EXPECT_EQ(rig.count("local-host-connected"), 2u);
  EXPECT_EQ(rig.count("local-host-disconnected"), 1u);
  EXPECT_EQ(rig.first_payload("local-host-disconnected"), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(client->is_connected());
}

TEST(HostClientLink, EveryConnectionStartsWithTheGreetingBeforeAnythingIsHandled) {
  LinkRig rig;
  rig.show = show_with_singer("Ada");
  std::mutex order_mutex;
  std::vector<std::string> order;  // greetings made and messages handled, as they happened
  rig.greeting = [&] {
    std::lock_guard g(order_mutex);
    order.push_back("greeting");
    return std::vector<link::HostMessage>{
        link::SetBannedSingers{{link::BannedSingerView{"Bob", std::nullopt, std::nullopt}}},
        link::RequestsToggled{false}};
  };
  rig.handler->on_message = [&](const link::ServerToHostMessage&, const LinkContext&) {
    std::lock_guard g(order_mutex);
    order.push_back("handled");
  };
  auto server = std::make_unique<LinkTestServer>();
  const std::uint16_t port = server->port();
  auto client = rig.start(lan_host_url(port, "tok"));
  ASSERT_TRUE(server->wait_for([](const auto& s) { return s.received().size() == 3; }));
  auto texts = server->received();
  EXPECT_EQ(texts[0], link::serialize_host_message(link::SetBannedSingers{
                          {link::BannedSingerView{"Bob", std::nullopt, std::nullopt}}}));
  EXPECT_EQ(texts[1], R"({"type":"requests_toggled","accepting":false})");
  EXPECT_EQ(type_of(texts[2]), "rotation_update");

  // A restarted server knows no bans: it hears them first again, ahead of what was queued.
  ::testing::internal::CaptureStderr();
  server.reset();
  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-disconnected"); }, 10s));
  client->try_queue(numbered(1));
  server = std::make_unique<LinkTestServer>(ServerOptions{.port = port});
  ASSERT_TRUE(server->wait_for([](const auto& s) { return s.upgrades() == 1; }));
  server->send_text(R"({"name":"Bob","type":"singer_paused"})");
  ASSERT_TRUE(server->wait_for([](const auto& s) { return s.received().size() == 4; }));
  ASSERT_TRUE(wait_until([&] { return rig.handler->messages().size() == 1; }, 10s));
  ::testing::internal::GetCapturedStderr();
  texts = server->received();
  EXPECT_EQ(type_of(texts[0]), "set_banned_singers");
  EXPECT_EQ(type_of(texts[1]), "requests_toggled");
  EXPECT_EQ(texts[2], link::serialize_host_message(numbered(1)));
  EXPECT_EQ(type_of(texts[3]), "rotation_update");
  std::lock_guard g(order_mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"greeting", "greeting", "handled"}));
}

TEST(HostClientLink, WatchdogDropsASilentServerAndReconnects) {
  LinkRig rig;
  rig.timings.watchdog = 1s;
  rig.timings.ping_every = 200ms;
  LinkTestServer server(ServerOptions{.mode = ServerMode::Silent});
  ::testing::internal::CaptureStderr();
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() >= 2; }, 10s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err,
              HasSubstr("Host client: no traffic for 1s — link presumed dead. Reconnecting..."));
  EXPECT_TRUE(wait_until([&] { return rig.saw("local-host-disconnected"); }, 10s));
}

// A server that stops taking what the host writes: the write in hand never finishes, and the
// watchdog, which looks only while nothing is being written, would never see it. The write's own
// time limit ends the connection, without the watchdog's line, and the link connects again.
TEST(HostClientLink, AWriteTheServerNeverTakesEndsTheConnection) {
  LinkRig rig;
  rig.timings.watchdog = 60s;
  rig.timings.ping_every = 60s;
  rig.timings.write_limit = 300ms;
  LinkTestServer server(ServerOptions{.mode = ServerMode::Silent});
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(wait_until([&] { return client->is_connected(); }, 10s));
  // Far more than the socket buffers on both sides hold.
  const std::string reason(256 * 1024, 'x');
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(client->try_queue(link::RequestRejected{"Ada", reason}), show::QueueOutcome::Queued);

  ::testing::internal::CaptureStderr();
  const bool again = server.wait_for([](const auto& s) { return s.upgrades() >= 2; }, 10s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  EXPECT_THAT(err, Not(HasSubstr("no traffic")));
  EXPECT_TRUE(wait_until([&] { return rig.saw("local-host-disconnected"); }, 10s));
}

TEST(HostClientLink, PongsKeepAnAnsweringServerAlive) {
  LinkRig rig;
  // A watchdog with room for a busy machine's stalls.
  rig.timings.watchdog = 3s;
  rig.timings.ping_every = 300ms;
  LinkTestServer server;
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(wait_until([&] { return client->is_connected(); }, 10s));
  // Fourteen answered pings span well past the watchdog, with nothing else on the link.
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.pings() >= 14; }, 30s));
  EXPECT_EQ(server.upgrades(), 1u);
  EXPECT_FALSE(rig.saw("local-host-disconnected"));
  EXPECT_TRUE(client->is_connected());
}

TEST(HostClientLink, StopClosesWithoutAStatusCodeAndEndsTheRun) {
  LinkRig rig;
  LinkTestServer server;
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(wait_until([&] { return client->is_connected(); }, 10s));
  client->stop();
  EXPECT_FALSE(client->is_connected());
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.closes().size() == 1; }, 3s));
  EXPECT_EQ(server.closes()[0], 0u);
  // The run has ended (its queue is closed last): it can emit nothing more.
  ASSERT_TRUE(wait_until(
      [&] { return client->try_queue(numbered(1)) == show::QueueOutcome::Closed; }, 10s, 10ms));
  EXPECT_FALSE(rig.saw("local-host-disconnected"));
  EXPECT_EQ(server.upgrades(), 1u);
}

// An interface that refuses every event: the link connects and carries messages all the same,
// and counts what it could not tell, with one line on stderr.
TEST(HostClientLink, EventsTheInterfaceRefusesAreCountedAndTheLinkGoesOn) {
  LinkRig rig;
  std::optional<LinkTestServer> server(std::in_place);
  LinkSetup setup = rig.setup();
  setup.events = std::make_shared<orv::testing::RefusingSink>();
  auto client = new_host_client(false);
  rig.clients.push_back(client);

  ::testing::internal::CaptureStderr();
  start_host_client(*client, rig.io, setup, lan_host_url(server->port(), "tok"), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return client->is_connected(); }, 10s));
  ASSERT_TRUE(
      wait_until([&] { return client->lost_events() == 1; }, 10s));  // "local-host-connected"
  EXPECT_EQ(client->try_queue(numbered(1)), show::QueueOutcome::Queued);
  EXPECT_TRUE(server->wait_for([](const LinkTestServer& s) { return s.received().size() == 1; }));
  server.reset();  // the disconnect and the failed retries are lost too
  const bool more = wait_until([&] { return client->lost_events() >= 3; }, 10s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(more);
  const std::string line =
      "hostlink: Host client could not send the event local-host-connected (window gone); later "
      "losses are only counted\n";
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find("could not send the event"), log.rfind("could not send the event")) << log;
}

// A handler that fails on a message, with an exception of the library or anything else thrown:
// the link reads on and hands over the next message, and counts the failures, with one line on
// stderr for the first.
TEST(HostClientLink, MessagesTheHandlerFailsOnAreCountedAndTheLinkReadsOn) {
  LinkRig rig;
  rig.handler->on_message = [](const link::ServerToHostMessage& m, const LinkContext&) {
    const auto* paused = std::get_if<link::SingerPaused>(&m);
    if (paused == nullptr) return;
    if (paused->name == "Ada") throw std::runtime_error("catalog gone");
    if (paused->name == "Bob") throw 7;
  };
  LinkTestServer server;
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(server.wait_for([](const auto& s) { return s.upgrades() == 1; }));

  ::testing::internal::CaptureStderr();
  server.send_text(R"({"name":"Ada","type":"singer_paused"})");
  server.send_text(R"({"name":"Bob","type":"singer_paused"})");
  server.send_text(R"({"type":"show_connected","show_id":"show-9","show_code":null})");
  const bool handed = wait_until([&] { return rig.handler->messages().size() == 1; }, 10s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handed);
  EXPECT_TRUE(std::holds_alternative<link::ShowConnected>(rig.handler->messages()[0]));
  EXPECT_EQ(client->failed_messages(), 2u);
  EXPECT_EQ(client->lost_events(), 0u);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(server.upgrades(), 1u);
  EXPECT_EQ(log,
            "hostlink: Host client could not handle the server message singer_paused (catalog "
            "gone); later failures are only counted\n");
}

TEST(HostClientLink, StopWhileWaitingToRetryEndsWithoutAnotherAttempt) {
  LinkRig rig;
  rig.timings.first_retry = 400ms;
  auto client = rig.start(lan_host_url(testing::vacant_port(), "tok"));
  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-connection-failed"); }, 10s));
  client->stop();
  // The run has ended (its queue is closed last): no attempt can follow.
  ASSERT_TRUE(wait_until(
      [&] { return client->try_queue(numbered(1)) == show::QueueOutcome::Closed; }, 1s, 10ms));
  EXPECT_EQ(rig.count("local-host-connection-failed"), 1u);
  EXPECT_EQ(rig.events->events().size(), 1u);
}

TEST(HostClientLink, RefusedUpgradesAreFatalOnlyFor401And403) {
  struct Case {
    unsigned status;
    bool fatal;
  };
  for (const Case c : {Case{403, true}, Case{401, true}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    LinkRig rig;
    LinkTestServer server(ServerOptions{.mode = ServerMode::Refuse, .refuse_status = c.status});
    auto client =
        rig.start(relay_host_url("ws://127.0.0.1:" + std::to_string(server.port()), std::nullopt),
                  "tok", true);
    if (c.fatal) {
      ASSERT_TRUE(wait_until([&] { return rig.saw("host-connection-fatal"); }, 10s));
      const std::string payload = rig.first_payload("host-connection-fatal")->get<std::string>();
      EXPECT_THAT(payload, AllOf(StartsWith("Authentication rejected: "),
                                 HasSubstr(std::to_string(c.status))));
      // A fatal refusal ends the run (its queue is closed last): no attempt can follow.
      ASSERT_TRUE(wait_until(
          [&] { return client->try_queue(numbered(1)) == show::QueueOutcome::Closed; }, 10s, 10ms));
      EXPECT_EQ(server.tcp_connections(), 1u);
      EXPECT_EQ(rig.events->events().size(), 1u);
    } else {
      ASSERT_TRUE(server.wait_for([](const auto& s) { return s.tcp_connections() >= 3; }));
      EXPECT_THAT(rig.first_payload("host-connection-failed")->get<std::string>(),
                  HasSubstr("500"));
      EXPECT_FALSE(rig.saw("host-connection-fatal"));
    }
    EXPECT_FALSE(client->is_connected());
  }
}

TEST(HostClientLink, ServerThatNeverAnswersTheUpgradeTimesOut) {
  LinkRig rig;
  rig.timings.connect_limit = 300ms;
  LinkTestServer server(ServerOptions{.mode = ServerMode::NeverAnswer});
  auto client = rig.start(lan_host_url(server.port(), "tok"));
  ASSERT_TRUE(wait_until([&] { return rig.saw("local-host-connection-failed"); }, 10s));
  EXPECT_EQ(rig.first_payload("local-host-connection-failed"),
            nlohmann::ordered_json("connect timed out"));
  EXPECT_TRUE(server.wait_for([](const auto& s) { return s.tcp_connections() >= 2; }));
}

// A token goes only over wss, or over ws to this machine; it never shows in logs or events.
TEST(HostClientLink, TokensAreNeverSentInTheClearOrShown) {
  struct Case {
    std::string url;
    std::optional<std::string> bearer;
    std::string fatal;
  };
  const std::string insecure =
      "Insecure connection refused: a token is sent only over wss:// or to a loopback address";
  const Case cases[] = {
      {"ws://192.0.2.10:9/ws/host", "SECRET-bearer", insecure},
      {"ws://relay.example.test/ws/host?gig_id=1", "SECRET-bearer", insecure},
      {"ws://192.0.2.10:9/host?token=SECRET-query", std::nullopt, insecure},
      {"ws://127.0.0.1:9/ws/host", "SECRET\nX-Injected: 1", "Invalid session token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LinkRig rig;
    ::testing::internal::CaptureStderr();
    auto client = rig.start(c.url, c.bearer, true);
    ASSERT_TRUE(wait_until([&] { return rig.saw("host-connection-fatal"); }, 10s));
    ASSERT_TRUE(wait_until(
        [&] { return client->try_queue(numbered(1)) == show::QueueOutcome::Closed; }, 10s, 10ms));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.first_payload("host-connection-fatal"), nlohmann::ordered_json(c.fatal));
    EXPECT_EQ(rig.events->events().size(), 1u);
    EXPECT_THAT(err, Not(HasSubstr("SECRET")));
    EXPECT_THAT(err, HasSubstr("Host client"));
  }
}

TEST(HostClientLink, BearerTokenGoesToALoopbackServerInTheAuthorizationHeader) {
  LinkRig rig;
  LinkTestServer server;
  auto client = rig.start(
      relay_host_url("ws://127.0.0.1:" + std::to_string(server.port()), std::string("gig 1")),
      "session-token", true);
  ASSERT_TRUE(wait_until([&] { return rig.saw("host-connected"); }, 10s));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/ws/host?gig_id=gig%201");
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer session-token");
}

TEST(HostClientLink, UnusableUrlsEndTheRunWithoutEvents) {
  const std::pair<std::string, std::string> cases[] = {
      {"not a url?token=SECRET",
       "Host client invalid URL 'not a url?token=***': "
       "relative URL without a base\n"},
      {"mailto:kj@example.test",
       "Host client failed to build request for "
       "mailto:kj@example.test: URL error: No host name in the URL\n"},
  };
  for (const auto& [url, line] : cases) {
    SCOPED_TRACE(url);
    LinkRig rig;
    ::testing::internal::CaptureStderr();
    auto client = rig.start(url);
    ASSERT_TRUE(wait_until(
        [&] { return client->try_queue(numbered(1)) == show::QueueOutcome::Closed; }, 10s, 10ms));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hostlink: " + line);
    EXPECT_TRUE(rig.events->events().empty());
  }
}

}  // namespace
}  // namespace orv::hostlink
