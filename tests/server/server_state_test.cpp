// The broadcast channel and the server state's shared operations.
#include "server/server_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "server/broadcast.hpp"

namespace orv::server {
namespace {

using Channel = Broadcast<int>;
using Kind = Channel::Received::Kind;

TEST(Broadcast, DropsWithoutReceiversAndKeepsOnlyTheLastCapacity) {
  Channel ch(3);
  EXPECT_FALSE(ch.send(1).has_value());  // nobody subscribed: lost
  auto rx = ch.subscribe();
  auto late = std::optional<Channel::Receiver>();
  for (int i = 10; i < 15; ++i) ASSERT_TRUE(ch.send(i).has_value());
  late = ch.subscribe();

  auto r = rx.try_recv();
  ASSERT_EQ(r.kind, Kind::lagged);
  EXPECT_EQ(r.skipped, 2u);  // 10 and 11 fell out of the three held
  for (int want : {12, 13, 14}) {
    r = rx.try_recv();
    ASSERT_EQ(r.kind, Kind::message);
    EXPECT_EQ(r.item->value, want);
  }
  EXPECT_EQ(rx.try_recv().kind, Kind::empty);
  EXPECT_EQ(late->try_recv().kind, Kind::empty);  // sees only later messages
  EXPECT_EQ(ch.receiver_count(), 2u);
  late.reset();
  EXPECT_EQ(ch.receiver_count(), 1u);
}

TEST(Broadcast, WakesAWaitingReceiverOnceAndDrainsBeforeClosed) {
  Channel ch(4);
  auto rx = ch.subscribe();
  std::atomic<int> wakes{0};
  rx.on_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  ch.send(1);
  ch.send(2);
  EXPECT_EQ(wakes, 1);
  rx.on_ready([&] { ++wakes; });  // something is there: called at once
  EXPECT_EQ(wakes, 2);
  ch.close();
  EXPECT_FALSE(ch.send(3).has_value());
  EXPECT_EQ(rx.try_recv().item->value, 1);
  EXPECT_EQ(rx.try_recv().item->value, 2);
  EXPECT_EQ(rx.try_recv().kind, Kind::closed);
}

TEST(Broadcast, SerialisesEachMessageOnceForAllReceivers) {
  Channel ch(4);
  auto a = ch.subscribe();
  auto b = ch.subscribe();
  ch.send(7);
  int calls = 0;
  auto ser = [&](int v) {
    ++calls;
    return std::to_string(v);
  };
  EXPECT_EQ(a.try_recv().item->text(ser), "7");
  EXPECT_EQ(b.try_recv().item->text(ser), "7");
  EXPECT_EQ(calls, 1);
}

// With a runner, a publish to many waiting receivers hands over one task, not one per receiver;
// publishes before that task has run hand over no more, and every receiver is woken once and
// then reads everything in order.
TEST(Broadcast, APublishHandsOneWakeTaskForAllWaitingReceivers) {
  Channel ch(16);
  std::vector<std::function<void()>> tasks;
  ch.set_waker_runner([&](std::function<void()> t) { tasks.push_back(std::move(t)); });
  constexpr int kReceivers = 50;
  std::vector<Channel::Receiver> rx;
  std::vector<int> wakes(kReceivers, 0);
  for (int i = 0; i < kReceivers; ++i) {
    rx.push_back(ch.subscribe());
    rx.back().on_ready([&wakes, i] { ++wakes[i]; });
  }
  ch.send(1);
  ch.send_latest(2);
  ch.send(3);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(wakes, std::vector<int>(kReceivers, 0));  // nothing woken on the publisher's thread
  tasks[0]();
  EXPECT_EQ(wakes, std::vector<int>(kReceivers, 1));
  for (auto& r : rx) {
    std::vector<int> got;
    for (auto m = r.try_recv(); m.kind == Kind::message; m = r.try_recv())
      got.push_back(m.item->value);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  }

  // A receiver that waits again after a task was handed over but before it ran is woken by it.
  tasks.clear();
  rx[0].on_ready([&] { ++wakes[0]; });
  ch.send(4);
  ASSERT_EQ(tasks.size(), 1u);
  rx[1].on_ready([&] { ++wakes[1]; });  // 4 is there: called at once
  EXPECT_EQ(wakes[1], 2);
  ch.send(5);  // rx[1]'s ready waker already ran; the pending task covers rx[0]
  EXPECT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(wakes[0], 2);
  ch.send(6);  // nobody waits: nothing to hand over
  EXPECT_EQ(tasks.size(), 1u);
}

// The coalesced slot: a receiver that reads slowly is handed only the newest snapshot, at its
// place among the ordered messages; the replaced snapshots and the messages every receiver has
// had are let go.
TEST(Broadcast, ASlowReceiverIsHandedOnlyTheNewestSnapshot) {
  using Shared = Broadcast<std::shared_ptr<const std::string>>;
  Shared ch(256);
  auto slow = ch.subscribe();
  auto fast = ch.subscribe();
  auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  auto take = [](Shared::Receiver& rx) {
    std::vector<std::string> out;
    for (auto r = rx.try_recv(); r.kind == Shared::Received::Kind::message; r = rx.try_recv())
      out.push_back(*r.item->value);
    return out;
  };

  std::vector<std::weak_ptr<const std::string>> snapshots;
  ch.send(text("a"));
  EXPECT_EQ(take(fast), std::vector<std::string>{"a"});
  for (int i = 0; i < 100; ++i) {
    auto s = text("line " + std::to_string(i));
    snapshots.push_back(s);
    ASSERT_TRUE(ch.send_latest(std::move(s)));
    EXPECT_EQ(take(fast), std::vector<std::string>{"line " + std::to_string(i)});
  }
  ch.send(text("b"));
  ch.send_latest(text("line 100"));
  ch.send(text("c"));
  EXPECT_EQ(take(fast), (std::vector<std::string>{"b", "line 100", "c"}));
  for (const auto& w : snapshots) EXPECT_TRUE(w.expired());  // replaced: nothing holds them

  EXPECT_EQ(take(slow), (std::vector<std::string>{"a", "b", "line 100", "c"}));
  EXPECT_EQ(ch.held(), 0u);  // everyone has had everything
  ch.send(text("d"));
  EXPECT_EQ(ch.held(), 1u);
  take(fast);
  EXPECT_EQ(ch.held(), 1u);  // the slow one still wants it
  slow.reset();
  EXPECT_EQ(ch.held(), 0u);

  // A receiver subscribed later is handed only what comes after it.
  auto late = ch.subscribe();
  EXPECT_EQ(late.try_recv().kind, Shared::Received::Kind::empty);
}

TEST(BannedSingerMatches, DeviceAccountAndNameRules) {
  using V = link::BannedSingerView;
  struct Case {
    V entry;
    std::string name, device;
    std::optional<std::string> account;
    bool match;
  };
  const std::vector<Case> cases = {
      {V{"", "dev-1", std::nullopt}, "Anyone", "dev-1", std::nullopt, true},
      {V{"", "", std::nullopt}, "Anyone", "", std::nullopt, false},  // empty device never matches
      {V{"", "dev-1", std::nullopt}, "Anyone", "dev-2", std::nullopt, false},
      {V{"", std::nullopt, "acc"}, "X", "", std::string("acc"), true},
      {V{"", std::nullopt, ""}, "X", "", std::string(""), false},
      {V{"  BoB ", std::nullopt, std::nullopt}, "bob", "", std::nullopt, true},
      {V{"bob", std::nullopt, std::nullopt}, " BOB\t", "", std::nullopt, true},
      {V{"   ", std::nullopt, std::nullopt}, "", "", std::nullopt, false},
      {V{"bob", std::nullopt, std::nullopt}, "bobby", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name + "/" + c.name);
    EXPECT_EQ(banned_singer_matches(c.entry, c.name, c.device, c.account), c.match);
  }
}

class StateTest : public ::testing::Test {
 protected:
  ServerState state{"tok"};
  HostChannel::Receiver host = state.host_tx.subscribe();

  std::vector<link::ServerToHostMessage> host_messages() {
    std::vector<link::ServerToHostMessage> out;
    for (auto r = host.try_recv(); r.kind == HostChannel::Received::Kind::message;
         r = host.try_recv())
      out.push_back(r.item->value);
    return out;
  }
  void add(const std::string& id, const std::string& name, const std::string& device_key,
           const std::string& claim) {
    state.connections[id] = SingerConnection{name, device_key, std::nullopt, nullptr};
    if (!claim.empty()) state.name_claims[claim] = device_key;
  }
};

TEST_F(StateTest, UnregisterReleasesOnlyClaimsOfPhonesWithoutDeviceId) {
  add("singer-1", "Maria", "device-9", "maria");
  add("singer-2", "Ana", "singer-2", "ana");
  state.unregister_connection("singer-1");
  state.unregister_connection("singer-2");
  state.unregister_connection("singer-2");  // twice: told once
  EXPECT_TRUE(state.connections.empty());
  EXPECT_EQ(state.name_claims.count("maria"), 1u);
  EXPECT_EQ(state.name_claims.count("ana"), 0u);
  auto msgs = host_messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::get<link::SingerDisconnected>(msgs[0]).name, "Maria");
  EXPECT_EQ(std::get<link::SingerDisconnected>(msgs[1]).name, "Ana");
}

TEST_F(StateTest, AccountLookupsBlocklistAndToken) {
  add("singer-1", "Maria", "d", "");
  state.connections["singer-1"].account_id = "acc-1";
  add("singer-2", "Ana", "singer-2", "");
  EXPECT_EQ(state.connection_account_id("singer-1"), "acc-1");
  EXPECT_EQ(state.connection_account_id("singer-2"), std::nullopt);
  EXPECT_EQ(state.connection_account_id("singer-404"), std::nullopt);
  EXPECT_EQ(state.read_connected_singers(), 2u);

  state.set_server_blocklist({7, 7, 9});
  EXPECT_EQ(state.blocked_song_ids, (std::unordered_set<std::int64_t>{7, 9}));
  state.set_server_blocklist({});
  EXPECT_TRUE(state.blocked_song_ids.empty());

  EXPECT_TRUE(state.token_matches("tok"));
  EXPECT_FALSE(state.token_matches("TOK"));
  EXPECT_FALSE(state.token_matches("tok2"));
  state.replace_remote_token("new");
  EXPECT_EQ(state.token_generation.load(), 1u);
  EXPECT_FALSE(state.token_matches("tok"));
  EXPECT_TRUE(state.token_matches("new"));
}

}  // namespace
}  // namespace orv::server
