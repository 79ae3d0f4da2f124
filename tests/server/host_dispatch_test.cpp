// Applying host-link messages: phone relays, remote-command relays, bans, claims, renames,
// applause, the accepting switch and the rotation snapshot.
#include "server/host_dispatch.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server/take_all.hpp"

namespace orv::server {
namespace {

using testing::take_all;

// Gives each test a state of its own, with one subscriber listening where the phones would and one
// where the hosts would. No socket is involved: a test calls dispatch_host_message directly, then
// looks at the state and at what was published.
class Dispatch : public ::testing::Test {
 protected:
  ServerState state{"tok"};
  // Both receivers are made from state, so they must be declared after it. They subscribe before
  // the test body runs and so miss nothing it publishes.
  SingerChannel::Receiver phones = state.singer_tx.subscribe();
  HostChannel::Receiver host = state.host_tx.subscribe();

  // Registers a phone by writing to the state directly, so no arrival is announced and the
  // receivers stay empty.
  void add(const std::string& id, const std::string& name, const std::string& device_key) {
    state.connections[id] =
        SingerConnection{name, device_key, std::nullopt, std::make_shared<ConnectionControl>()};
  }
  std::vector<std::string> phone_tags() {
    std::vector<std::string> out;
    // Reading drains the receiver, so a later call lists only what was published since.
    for (const auto& m : take_all(phones)) out.emplace_back(server_to_singer_tag(m));
    return out;
  }
};

link::RotationUpdate sample_rotation() {
  link::RotationUpdate u;
  u.line = {link::LineSlotSingerView{{"Ann"}}};
  u.is_playing = true;
  u.current_break_track = "Break";
  u.show_applause = true;
  u.taken_song_keys = {"taken"};
  // The repeated k1 is there to show that the stored keys form a set: three entries become two.
  u.blocked_song_keys = {"k1", "k2", "k1"};
  u.host_slots = {link::HostSlotView{"r1", 0, "Ann", true}};
  u.kj_name = "DJ";
  u.max_singers = 3;
  return u;
}

TEST_F(Dispatch, RotationIsSplitCachedAndItsBlockedKeysStored) {
  // One update goes out in two shapes, a full state for the hosts and a smaller rotation for the
  // phones, each published exactly once.
  dispatch_host_message(state, sample_rotation());
  auto hosts = take_all(host);
  ASSERT_EQ(hosts.size(), 1u);
  const auto& rs = std::get<link::RotationState>(hosts[0]);
  EXPECT_EQ(rs.current_break_track, "Break");
  EXPECT_EQ(rs.host_slots.size(), 1u);
  EXPECT_EQ(rs.line.size(), 1u);
  auto singers = take_all(phones);
  ASSERT_EQ(singers.size(), 1u);
  const auto& sr = std::get<SingerRotation>(singers[0]);
  EXPECT_EQ(sr.kj_name, "DJ");
  EXPECT_EQ(sr.max_singers, 3);
  EXPECT_TRUE(sr.show_applause);
  EXPECT_EQ(sr.line.size(), 1u);

  EXPECT_EQ(state.blocked_song_keys, (std::unordered_set<std::string>{"k1", "k2"}));
  ASSERT_TRUE(state.last_host_rotation.has_value());
  // The cached copies must equal what was sent, since a late joiner is served from them and should
  // see the same as everyone else.
  EXPECT_TRUE(*state.last_host_rotation == hosts[0]);
  EXPECT_TRUE(*state.read_cached_singer_rotation() == singers[0]);

  // Each update replaces the blocked keys as a whole, so one without any clears those of the
  // update before.
  link::RotationUpdate empty;
  dispatch_host_message(state, empty);
  EXPECT_TRUE(state.blocked_song_keys.empty());
}

TEST_F(Dispatch, RelaysAndRenamedPhoneMessages) {
  dispatch_host_message(state, link::RemoteNext{});
  dispatch_host_message(state, link::RemoteMoveSinger{"r1", 4});
  dispatch_host_message(state, link::RemoteSearchResults{"q", {}, 0, 1, false});
  // This one is not relayed at all: three host messages come out of four dispatched, and the list
  // of phone messages below has no entry for it either.
  dispatch_host_message(state, link::LanJoinUrl{std::string("http://x/")});
  auto hosts = take_all(host);
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(link::server_to_host_tag(hosts[0]), "remote_next_requested");
  EXPECT_EQ(std::get<link::RemoteMoveSingerRequested>(hosts[1]).to_slot, 4u);
  EXPECT_EQ(link::server_to_host_tag(hosts[2]), "remote_search_results");

  dispatch_host_message(state, link::SongCompleted{{"Ann"}, "A", "T", 3, false});
  dispatch_host_message(state, link::SingerRemoved{"Ann", "left"});
  dispatch_host_message(state, link::ClaimVerdict{"acc", "Ann", true});
  dispatch_host_message(state, link::DirectMessageToSinger{"msg-1", "Ann", "hi", true});
  dispatch_host_message(state, link::BroadcastTipThankYou{"Ann", "$5"});
  // Several messages reach the phones under another name than the one they came in with:
  // SingerRemoved becomes removed_from_queue and ClaimVerdict becomes claim_result.
  EXPECT_EQ(phone_tags(),
            (std::vector<std::string>{"song_completed", "removed_from_queue", "claim_result",
                                      "direct_message_from_host", "tip_thank_you"}));
}

TEST_F(Dispatch, ApplauseAndAcceptingAreAppliedBeforePhonesAreTold) {
  state.applause_counts["ann"] = 10;
  // A total above zero is passed on without touching the counts, and only a total of 0 clears
  // them.
  dispatch_host_message(state, link::ApplauseTotal{3});
  EXPECT_EQ(state.applause_counts.size(), 1u);
  dispatch_host_message(state, link::ApplauseTotal{0});
  EXPECT_TRUE(state.applause_counts.empty());
  // Filled again so that the next check proves that a new song clears the counts by itself, and
  // not that the zero total did.
  state.applause_counts["ann"] = 10;
  dispatch_host_message(state, link::SongPlaying{"Ann", "T"});
  EXPECT_TRUE(state.applause_counts.empty());
  dispatch_host_message(state, link::RequestsToggled{false});
  EXPECT_FALSE(state.accepting_requests.load());
  // The total of 0 is told to the phones as well, which is why applause_count appears twice.
  EXPECT_EQ(phone_tags(), (std::vector<std::string>{"applause_count", "applause_count",
                                                    "song_playing", "requests_toggled"}));
}

TEST_F(Dispatch, GroupInvitesSkipTheRequester) {
  // Bob is the requester and "bob" is left out, so the comparison ignores case. Ann and ANN are
  // both invited, because repeated names in the list are not merged.
  dispatch_host_message(state, link::SendGroupInvites{"r", "Song", "Bob", {"Ann", "bob", "ANN"}});
  std::vector<std::string> invited;
  for (const auto& m : take_all(phones)) invited.push_back(std::get<GroupInvite>(m).singer_name);
  EXPECT_EQ(invited, (std::vector<std::string>{"Ann", "ANN"}));
}

TEST_F(Dispatch, BanRejectsMatchingPhonesOnceEachAndTurnsThemAway) {
  add("singer-1", "Bob", "d1");
  add("singer-2", "bob", "d2");
  add("singer-3", "Alice", "d3");
  add("singer-4", "bob", "d4");
  // Held separately because the ban erases the connection entry, and its control is examined
  // afterwards.
  auto bob_control = state.connections["singer-1"].control;

  dispatch_host_message(state, link::BanSinger{" bob "});
  ASSERT_EQ(state.banned_singers.size(), 1u);
  EXPECT_EQ(state.banned_singers[0].name, "bob");
  std::vector<std::string> rejected;
  for (const auto& m : take_all(phones)) {
    const auto& r = std::get<ConnectionRejected>(m);
    EXPECT_EQ(r.reason, kConnectionRejectedText);
    rejected.push_back(*r.singer_name);
  }
  // Three phones match but two messages go out, one for each spelling: singer-2 and singer-4 are
  // both "bob" and share one. Alice is not mentioned.
  EXPECT_EQ(rejected, (std::vector<std::string>{"Bob", "bob"}));
  // The matched phones are silenced, unregistered (the host hears they left) and set to close.
  EXPECT_TRUE(bob_control->silenced);
  // The field no longer holds its highest value, so a closing time has been set.
  EXPECT_NE(bob_control->close_at.load(), UINT64_MAX);
  EXPECT_EQ(state.connections.size(), 1u);
  // The host hears of departures per phone and not per name, so there are three here against two
  // rejections.
  EXPECT_EQ(take_all(host).size(), 3u);

  // Unbanning never rejects anybody.
  dispatch_host_message(state, link::UnbanSinger{"BOB"});
  EXPECT_TRUE(state.banned_singers.empty());
  EXPECT_TRUE(take_all(phones).empty());
}

TEST_F(Dispatch, BanEditsKeepOtherEntriesAndTheListCanBeReplacedWhole) {
  dispatch_host_message(state, link::BanSinger{"Ann"});
  dispatch_host_message(state, link::BanSinger{" Cy "});
  dispatch_host_message(state, link::BanSinger{"ANN"});  // replaces the earlier entry
  ASSERT_EQ(state.banned_singers.size(), 2u);
  // ANN takes the place of Ann but goes in at the end, so Cy, whose name was trimmed, moves up to
  // the front.
  EXPECT_EQ(state.banned_singers[0].name, "Cy");
  EXPECT_EQ(state.banned_singers[1].name, "ANN");

  add("singer-1", "Whoever", "dev-7");
  // This entry matches by device key, whatever name the phone goes by, and the two earlier entries
  // are dropped because the new list replaces the old one.
  dispatch_host_message(
      state, link::SetBannedSingers{{link::BannedSingerView{"", "dev-7", std::nullopt}}});
  EXPECT_EQ(state.banned_singers.size(), 1u);
  auto msgs = take_all(phones);
  ASSERT_EQ(msgs.size(), 1u);
  // The rejection carries the name the phone is connected under, not the one in the ban entry.
  EXPECT_EQ(std::get<ConnectionRejected>(msgs[0]).singer_name, "Whoever");
  dispatch_host_message(state, link::SetBannedSingers{});
  EXPECT_TRUE(state.banned_singers.empty());
}

// A ban reads the list, drops an older entry and adds the new one. If two threads could interleave
// in those steps, one would overwrite the other's addition and the total would fall short.
TEST_F(Dispatch, ConcurrentBanEditsFromTwoPeersAreAllKept) {
  constexpr int kPerThread = 200;
  auto ban_many = [&](char prefix) {
    // The names run from a0 to a199 and from b0 to b199, so none replaces another and all 400 must
    // be there at the end.
    for (int i = 0; i < kPerThread; ++i)
      dispatch_host_message(state, link::BanSinger{std::string(1, prefix) + std::to_string(i)});
  };
  std::thread a(ban_many, 'a');
  std::thread b(ban_many, 'b');
  // Both threads have to finish before the list is read, as the check itself takes no lock.
  a.join();
  b.join();
  EXPECT_EQ(state.banned_singers.size(), 2u * kPerThread);
}

TEST_F(Dispatch, ReleasingAClaimAndAcceptedRenames) {
  add("singer-1", "Maria", "d1");
  // Folds to the same name as singer-1 but is another device, and the claim on "maria" belongs to
  // d1.
  add("singer-2", "MARIA", "d2");
  state.name_claims["maria"] = "d1";
  dispatch_host_message(state, link::RenameResult{"Maria", "Mia", true, ""});
  EXPECT_EQ(state.connections["singer-1"].name, "Mia");
  EXPECT_EQ(state.connections["singer-2"].name, "MARIA");
  EXPECT_EQ(state.name_claims.count("maria"), 0u);
  // The claim moves to the new folded name and stays with the same device, so the old name becomes
  // free.
  EXPECT_EQ(state.name_claims["mia"], "d1");
  // A refused rename changes neither connection nor claim, yet its result is still sent to the
  // phones.
  dispatch_host_message(state, link::RenameResult{"Mia", "Zed", false, "taken"});
  EXPECT_EQ(state.connections["singer-1"].name, "Mia");

  // Nobody holds this name, so nothing is published for it, as the count of three below shows.
  dispatch_host_message(state, link::ReleaseNameClaim{"Nobody"});
  // The folded name finds the phone connected as "Mia", which loses both its claim and its
  // registration.
  dispatch_host_message(state, link::ReleaseNameClaim{"mia"});
  EXPECT_EQ(state.connections.count("singer-1"), 0u);
  EXPECT_TRUE(state.name_claims.empty());
  auto msgs = take_all(phones);
  ASSERT_EQ(msgs.size(), 3u);  // two rename results, one name_taken
  EXPECT_EQ(std::get<NameTaken>(msgs[2]).name, "mia");
}

}  // namespace
}  // namespace orv::server
