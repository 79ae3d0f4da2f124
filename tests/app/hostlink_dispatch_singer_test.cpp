// Singer actions relayed by the show servers: pauses, applause, check-in, renames, reordering,
// group-song answers, presence and identity.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "app/hostlink_dispatch_fixture.hpp"
#include "core/text.hpp"
#include "rotation/singers.hpp"
#include "rotation/views.hpp"
#include "show/show_state.hpp"

namespace orv::dispatchtest {
namespace {

using nlohmann::ordered_json;

// Works on a show the caller has already locked, so the lookup takes no lock of its own. An
// unknown name fails the test but returns a default id, so the caller can go on.
Uuid singer_id_locked(const show::LineShow& show, std::string_view name) {
  const auto id = rotation::find_line_singer_by_name(show.line, name);
  EXPECT_TRUE(id.has_value()) << "no singer " << name;
  return id.value_or(Uuid{});
}

class DispatchSingerTest : public DispatchFixture {
 protected:
  // Ann and Bob hold the first two places in the line, so the next newcomer gets spot 3. Messages
  // and events of the setup are dropped so the tests count just their own.
  void SetUp() override {
    queue_song("Ann", "Abba", "Waterloo");
    queue_song("Bob", "Queen", "Bohemian Rhapsody");
    clear_sent();
    clear_events();
  }
  // Reserves a stage name, with or without an account that may use it. The holder is stored under
  // the name's key, and that must happen before the name is moved into the list.
  void reserve(std::string name, std::optional<std::string> account = std::nullopt) {
    auto r = states().try_get<app::ReservedNamesState>()->lock();
    if (account) r->holders[name_key(name)] = *account;
    r->names.push_back(std::move(name));
  }
};

TEST_F(DispatchSingerTest, PauseAndUnpause) {
  // The deadline map is keyed by singer id, so the id is kept for the checks before and after.
  const Uuid ann = singer_id("Ann");
  deliver(link::SingerPaused{"ann"});
  EXPECT_TRUE(entry("Ann").paused);
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"rotation_update"});
  // Ann was found regardless of case, but the event repeats the name as it was sent.
  EXPECT_EQ(only_event("singer-paused"), "ann");
  EXPECT_TRUE(show().lock()->pause_deadlines.contains(ann));

  clear_sent();
  deliver(link::SingerUnpaused{"Ann"});
  EXPECT_FALSE(entry("Ann").paused);
  // Unpausing must also remove the deadline set by the pause, or it would outlive the pause.
  EXPECT_FALSE(show().lock()->pause_deadlines.contains(ann));
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"rotation_update"});
  EXPECT_TRUE(sent_tags("cloud").empty());

  // Unknown singers: the unpause is still told, nothing is sent.
  clear_sent();
  deliver(link::SingerPaused{"Nobody"});
  deliver(link::SingerUnpaused{"Nobody"});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(payloads("singer-paused").size(), 1u);
  // The events were not cleared in between: one unpause is Ann's and the other is for the unknown
  // singer, whose pause raised none.
  EXPECT_EQ(payloads("singer-unpaused").size(), 2u);
}

TEST_F(DispatchSingerTest, PerformerCannotPause) {
  // Ann is first in the line, so she becomes the performer. Her pause is then refused silently,
  // with neither a reply nor an event.
  ok("start_playing");
  clear_sent();
  deliver(link::SingerPaused{"Ann"});
  EXPECT_FALSE(entry("Ann").paused);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(payloads("singer-paused").empty());
}

TEST_F(DispatchSingerTest, ApplauseCountsOnlyDuringATurnAndSaturates) {
  // Nobody is singing yet: the tap is passed on as a null event, but it is not counted and no
  // total is sent.
  deliver(link::ApplauseReceived{});
  EXPECT_EQ(show().lock()->current_applause, 0u);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(payloads("applause-count").empty());
  EXPECT_EQ(payloads("applause-received"), std::vector<ordered_json>{nullptr});

  ok("start_playing");
  clear_sent();
  clear_events();
  deliver(link::ApplauseReceived{});
  EXPECT_EQ(show().lock()->current_applause, 1u);
  // The new total goes to both links although one delivered the tap; a pause, in contrast, updates
  // just the link that brought it.
  EXPECT_EQ(sent_of<link::ApplauseTotal>("lan"), std::vector<link::ApplauseTotal>{{1}});
  EXPECT_EQ(sent_of<link::ApplauseTotal>("cloud"), std::vector<link::ApplauseTotal>{{1}});
  EXPECT_EQ(payloads("applause-count"), std::vector<ordered_json>{1});

  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // At the largest 32-bit value one more tap must leave the count where it is; wrapping would show
  // 0 to the audience.
  show().lock()->current_applause = kMax;
  deliver(link::ApplauseReceived{});
  EXPECT_EQ(show().lock()->current_applause, kMax);
  EXPECT_EQ(payloads("applause-count").back(), kMax);
}

TEST_F(DispatchSingerTest, BothLinksMayDeliverAtOnce) {
  ok("start_playing");
  constexpr int kTaps = 200;
  // Both threads use the same handler and the same show, and differ just in the link. A lost
  // update would leave the total below 400.
  auto tap = [&](std::string_view from) {
    for (int i = 0; i < kTaps; ++i) deliver(link::ApplauseReceived{}, from);
  };
  std::thread lan(tap, "lan");
  std::thread cloud(tap, "cloud");
  // Both threads must end before the totals are read.
  lan.join();
  cloud.join();
  EXPECT_EQ(show().lock()->current_applause, 2u * kTaps);
  EXPECT_EQ(payloads("applause-received").size(), 2u * kTaps);
}

TEST_F(DispatchSingerTest, CheckInJoinsNewcomersAndAnswersTheirSpot) {
  deliver(link::CheckInRequested{"Cat"});
  const auto cat = singer_id("Cat");
  EXPECT_EQ(show().lock()->presence[cat].state, "within");
  // The order is part of the check: the updated line goes out before the answer that quotes a spot
  // in it.
  EXPECT_EQ(sent_tags("lan"), (std::vector<std::string>{"rotation_update", "check_in_result"}));
  const auto result = sent_of<link::CheckInResult>("lan").at(0);
  EXPECT_EQ(result, (link::CheckInResult{"Cat", true, 3, "You're in line — #3"}));
  EXPECT_EQ(only_event("singer-checked-in"), "Cat");

  // A singer already there is only marked present; a paused one has no spot.
  clear_sent();
  // Pausing Bob takes away his spot, so his check-in is accepted with slot 0. The second clear
  // drops the update that the pause itself sent.
  deliver(link::SingerPaused{"Bob"});
  clear_sent();
  deliver(link::CheckInRequested{"bob"});
  EXPECT_EQ(sent_of<link::CheckInResult>("lan").at(0),
            (link::CheckInResult{"bob", true, 0, "You're in line — #0"}));
}

TEST_F(DispatchSingerTest, CheckInUnderAReservedNameJoinsUnderANumberedVariant) {
  reserve("Star", "acct-host");
  // The name is trimmed and matched to the reservation regardless of case, but the variant is
  // built on the phone's own spelling, "star".
  deliver(link::CheckInRequested{" star "});
  const auto renamed = sent_of<link::RenameResult>("lan");
  ASSERT_EQ(renamed.size(), 1u);
  const std::string joined = renamed[0].new_name;
  // More than four characters means something follows "star", so the substring given to stoi is
  // not empty.
  ASSERT_GT(joined.size(), 4u);
  EXPECT_EQ(joined.substr(0, 4), "star");
  const int n = std::stoi(joined.substr(4));
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 999);
  EXPECT_EQ(renamed[0].old_name, "star");
  EXPECT_TRUE(renamed[0].accepted);
  EXPECT_EQ(renamed[0].reason,
            fmt::format("\"star\" is reserved by a host on this rig — you're checked in as {}. "
                        "Pick a different name in the app if you'd rather.",
                        joined));
  // The rename notice and the check-in answer must agree on the name under which the singer
  // joined.
  EXPECT_EQ(sent_of<link::CheckInResult>("lan").at(0).singer_name, joined);
  EXPECT_EQ(only_event("singer-checked-in"), joined);
  singer_id(joined);

  // The host whose account holds the name checks in under it.
  clear_sent();
  // The singer is not in the line yet, so the account is waiting under the lower-case name key. It
  // equals the holder's account, which lifts the reservation.
  show().lock()->pending_account_links["star"] = "acct-host";
  deliver(link::CheckInRequested{"Star"});
  EXPECT_TRUE(sent_of<link::RenameResult>("lan").empty());
  EXPECT_EQ(sent_of<link::CheckInResult>("lan").at(0).singer_name, "Star");
}

TEST_F(DispatchSingerTest, CheckInFailsWhenEveryNumberedVariantIsTaken) {
  reserve("Star");
  {
    auto s = show().lock();
    // Fills the numbers 1 to 999, the whole range a variant may use. The block then frees the show
    // before the check-in needs it.
    for (int n = 1; n <= 999; ++n) rotation::add_singer_entry(s->line, fmt::format("Star{}", n));
  }
  clear_sent();
  deliver(link::CheckInRequested{"Star"});
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"check_in_result"});
  EXPECT_EQ(sent_of<link::CheckInResult>("lan").at(0),
            (link::CheckInResult{"Star", false, 0, "Check-in failed — see the host"}));
  EXPECT_TRUE(payloads("singer-checked-in").empty());
  // Running out of variants must not let the singer in under the reserved name itself.
  EXPECT_FALSE(rotation::find_line_singer_by_name(show().lock()->line, "Star"));
}

TEST_F(DispatchSingerTest, CheckInOfABlankNameFails) {
  deliver(link::CheckInRequested{"   "});
  EXPECT_FALSE(sent_of<link::CheckInResult>("lan").at(0).accepted);
  // Still the two singers from the setup.
  EXPECT_EQ(line_names().size(), 2u);
}

TEST_F(DispatchSingerTest, RenameOutcomes) {
  reserve("Diva", "acct-diva");
  reserve("Ann Marie");
  struct Case {
    std::string old_name, new_name;
    bool accepted;
    std::string reason;
    std::string expect_name_in_line;  // empty: the line is unchanged
  };
  // Bob's rename to Robert comes last because it is the one row that changes the line; the
  // "already taken" row needs Bob to be there still. The Ghost rows show that a singer outside the
  // line gets a yes, but that control characters are refused even then.
  const Case cases[] = {
      {"Ann", "  Diva ", false, "That stage name is reserved by a host on this rig", ""},
      {"Ann", "Bob", false, "The name 'Bob' is already taken", ""},
      {"Ann", "   ", false, "Name cannot be empty", ""},
      {"Ghost", "Casper", true, "", ""},  // not in the line: nothing to change
      {"Ghost", "Cas\x1bper", false, std::string(kNameControlCharacterText), ""},
      {"Bob", "Ro\nbert", false, std::string(kNameControlCharacterText), ""},
      {"Bob", "Robert", true, "", "Robert"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.old_name + " -> " + tc.new_name);
    clear_sent();
    clear_events();
    const auto before = show().lock()->line;
    deliver(link::SingerRenameRequested{tc.old_name, tc.new_name});
    const auto results = sent_of<link::RenameResult>("lan");
    ASSERT_EQ(results.size(), 1u);
    // The reply repeats the old name as sent but the new one trimmed: "  Diva " comes back as
    // "Diva", and three spaces as an empty name.
    EXPECT_EQ(results[0], (link::RenameResult{tc.old_name, std::string(trim_unicode(tc.new_name)),
                                              tc.accepted, tc.reason}));
    // An accepted rename raises its event even when the line did not change, as for Ghost.
    EXPECT_EQ(payloads("singer-renamed").size(), tc.accepted ? 1u : 0u);
    if (tc.expect_name_in_line.empty()) {
      EXPECT_EQ(show().lock()->line, before);
      EXPECT_TRUE(sent_of<link::RotationUpdate>("lan").empty());
    } else {
      singer_id(tc.expect_name_in_line);
      EXPECT_EQ(sent_tags("lan"), (std::vector<std::string>{"rotation_update", "rename_result"}));
    }
  }
  // A reserved name's own case change is allowed.
  ok("add_singer", R"({"name":"ann marie"})");
  clear_sent();
  // "Ann Marie" was reserved without a holder, so no account could unlock it; the rename passes
  // because old and new name differ in case alone.
  deliver(link::SingerRenameRequested{"ann marie", "Ann Marie"});
  EXPECT_TRUE(sent_of<link::RenameResult>("lan").at(0).accepted);
  singer_id("Ann Marie");
  // The holder of a reservation may take it.
  const Uuid ann = singer_id("Ann");
  // Ann is in the line, so her account is stored under her singer id. It matches the account that
  // holds "Diva", the name refused to her in the first row.
  show().lock()->account_ids[ann] = "acct-diva";
  deliver(link::SingerRenameRequested{"Ann", "Diva"});
  // The list was not cleared since the previous rename, so the latest answer is the last one.
  EXPECT_TRUE(sent_of<link::RenameResult>("lan").back().accepted);
  singer_id("Diva");
}

TEST_F(DispatchSingerTest, ReorderOfOwnSongs) {
  queue_song("Ann", "Abba", "Dancing Queen");
  queue_song("Ann", "Abba", "Mamma Mia");
  auto pocket = entry("Ann").pocket;
  ASSERT_EQ(pocket.size(), 3u);
  clear_sent();
  // Moves the first song to the place of the third: A, B, C becomes B, C, A. The songs in between
  // move up by one.
  deliver(
      link::ReorderQueueRequested{pocket[0].request_id.str(), pocket[2].request_id.str(), "Ann"});
  const auto after = entry("Ann").pocket;
  EXPECT_EQ(after[0], pocket[1]);
  EXPECT_EQ(after[1], pocket[2]);
  EXPECT_EQ(after[2], pocket[0]);
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"rotation_update"});

  // Bob's song is not in Ann's pocket.
  clear_sent();
  const auto bobs = entry("Bob").pocket.at(0).request_id.str();
  deliver(link::ReorderQueueRequested{after[0].request_id.str(), bobs, "Ann"});
  // A known singer with a song from another pocket gets the reason as a reply, unlike the unknown
  // and blank names below.
  EXPECT_EQ(sent_of<link::RequestRejected>("lan"),
            (std::vector<link::RequestRejected>{
                {"Ann",
                 "Queue unchanged: Only songs in the selected singer's personal queue can be "
                 "reordered"}}));

  // Nobody of that name, or no name: denied without a reply.
  clear_sent();
  deliver(link::ReorderQueueRequested{after[0].request_id.str(), after[1].request_id.str(), "Zed"});
  deliver(link::ReorderQueueRequested{after[0].request_id.str(), after[1].request_id.str(), " "});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(entry("Ann").pocket, after);
}

TEST_F(DispatchSingerTest, GroupDeclineTakesTheSingerOutOfTheGroupSong) {
  write_zip("Abba - Fernando.zip");
  ok("add_group_song_request_by_names",
     R"({"singerNames":["Ann","Bob","Cat"],"songFilepath":"Abba - Fernando.zip",)"
     R"("songTitle":"Fernando","songArtist":"Abba"})");
  // Reads the queue afresh on each call, so the same helper shows the group before and after a
  // decline. It expects one entry, so the solo songs from the setup are not listed there.
  auto group = [&] {
    auto entries = rotation::queue_entries(show().lock()->line);
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? rotation::QueueEntry{} : entries[0];
  };
  const std::string id = group().id.str();
  ASSERT_EQ(group().names, (std::vector<std::string>{"Ann", "Bob", "Cat"}));
  clear_sent();

  // Accepting changes nothing in the line, so no update is sent, but the answer still reaches the
  // interface as an event.
  deliver(link::GroupInviteResponse{id, "Ann", true});
  EXPECT_TRUE(sent().empty());

  deliver(link::GroupInviteResponse{id, "bob", false});
  // The decline removes Bob alone; the song stays queued for the other two.
  EXPECT_EQ(group().names, (std::vector<std::string>{"Ann", "Cat"}));
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"rotation_update"});
  const auto answers = payloads("group-invite-response");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].dump(),
            fmt::format(R"({{"request_id":"{}","singer_name":"Ann","accept":true}})", id));
  EXPECT_EQ(answers[1].dump(),
            fmt::format(R"({{"request_id":"{}","singer_name":"bob","accept":false}})", id));

  // A decline the line cannot apply is only logged.
  clear_sent();
  // The request id is unknown to the line, so nothing changes and nothing is sent. The event is
  // still raised, which makes three answers in all.
  deliver(link::GroupInviteResponse{Uuid::v4().str(), "Cat", false});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(payloads("group-invite-response").size(), 3u);
}

TEST_F(DispatchSingerTest, PresenceAndIdentityAreRecordedUnderTheStageName) {
  deliver(link::CheckInRequested{"Ann"});
  // Moving the clock on separates the time of this report from that of the check-in, so the check
  // below proves that the time was renewed.
  clock_.advance(std::chrono::minutes(5));
  deliver(link::SingerPresence{"ann", "beyond"});
  {
    auto s = show().lock();
    EXPECT_EQ(s->presence[singer_id_locked(*s, "Ann")].state, "beyond");
    EXPECT_EQ(s->presence[singer_id_locked(*s, "Ann")].since, clock_.now());
  }
  // Ann is in the line, so her account goes straight to her singer id. The device is stored under
  // the trimmed lower-case name.
  deliver(link::SingerIdentity{" Ann ", "dev-1", "acct-1"});
  // Zoë is not in the line, so her account waits under her name's key, and without a device id
  // there is none to record.
  deliver(link::SingerIdentity{"Zoë", std::nullopt, "acct-2"});
  // A connect message with an account records it as well, while its event carries the name alone.
  deliver(link::SingerConnected{"Bob", "acct-3"});
  {
    auto s = show().lock();
    EXPECT_EQ(s->device_ids_by_name["ann"], "dev-1");
    EXPECT_EQ(s->account_ids[singer_id_locked(*s, "Ann")], "acct-1");
    EXPECT_EQ(s->pending_account_links["zoë"], "acct-2");
    EXPECT_EQ(s->account_ids[singer_id_locked(*s, "Bob")], "acct-3");
  }
  EXPECT_EQ(only_event("singer-connected"), "Bob");
}

}  // namespace
}  // namespace orv::dispatchtest
