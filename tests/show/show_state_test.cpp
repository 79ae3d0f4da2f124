// The live show record and the small operations on it.
#include "show/show_state.hpp"

#include <gtest/gtest.h>

#include "show/reserved_names.hpp"
#include "show/session_document.hpp"
#include "show_fixture.hpp"

namespace orv::show {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::entry;
using testing::song;
using testing::U;

TEST(LineShowRecord, FreshShowHasItsDefaultValues) {
  const LineShow s = new_line_show();
  EXPECT_EQ(s.max_singers, 4);
  EXPECT_EQ(s.current_applause, 0u);
  EXPECT_FALSE(s.show_applause);
  EXPECT_EQ(s.duplicate_policy, rotation::DuplicatePolicy::session_ban());
  EXPECT_EQ(s.line, rotation::Line{});
  EXPECT_EQ(s.line.guest_tax, 100);
  EXPECT_EQ(s.line.join_policy, rotation::JoinPolicy::EndOfLine);
  EXPECT_EQ(s.tip_config, TipConfig{});
  EXPECT_TRUE(s.kj_name.empty() && s.on_deck_message.empty() && s.singer_theme.empty());
  EXPECT_TRUE(s.presence.empty() && s.banned_singers.empty() && s.blocked_songs.empty());
}

TEST(LineShowRecord, PresenceUpdatesFollowTheirRules) {
  LineShow s;
  update_singer_presence(s, U(1), "beyond", at());
  EXPECT_TRUE(s.presence.empty()) << "a report creates no record";

  set_presence_within(s, U(1), at());
  s.presence[U(1)].alerted = true;
  update_singer_presence(s, U(1), "within", at(10s));
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"within", at(), false}))
      << "same state keeps `since`; within clears the alert";

  update_singer_presence(s, U(1), "beyond", at(20s));
  update_singer_presence(s, U(1), "beyond", at(30s));
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"beyond", at(20s), false}));

  s.presence[U(1)].alerted = true;
  update_singer_presence(s, U(1), "Beyond", at(40s));  // any other text is a change, byte for byte
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"Beyond", at(40s), true}));

  set_presence_within(s, U(1), at(50s));
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"within", at(50s), false}));
}

TEST(LineShowRecord, AccountLookupPrefersTheSingersOwnLink) {
  LineShow s;
  s.line.slots.emplace_back(entry(1, "Ada"));
  s.line.slots.emplace_back(entry(2, "Ben"));
  s.account_ids[U(1)] = "acct-ada";
  s.pending_account_links = {{"ada", "acct-pending-ada"}, {"ben", "acct-ben"}, {"éva", "acct-eva"}};
  LineShowState shared(s);

  EXPECT_EQ(account_id_for_name_locked(&shared, "  ADA "), "acct-ada");
  EXPECT_EQ(account_id_for_name_locked(&shared, "Ben"), "acct-ben") << "in line, not linked";
  EXPECT_EQ(account_id_for_name_locked(&shared, " ÉVA"), "acct-eva") << "not in line";
  EXPECT_EQ(account_id_for_name_locked(&shared, "Cy"), std::nullopt);
  EXPECT_EQ(account_id_for_name_locked(nullptr, "Ada"), std::nullopt);

  ReservedNames reserved{{"Ada"}, {{"ada", "acct-ada"}}};
  const std::string* holder = find_reserved_name(reserved, " ADA\t");
  ASSERT_TRUE(holder);
  EXPECT_EQ(*holder, "acct-ada");
  EXPECT_EQ(find_reserved_name(reserved, "Adam"), nullptr);
}

TEST(LineShowRecord, HiddenAvatarsMergeBothSetsInByteOrder) {
  LineShow s;
  s.hidden_avatar_accounts = {"b-acct", "Z-acct"};
  s.always_hidden_avatars = {"b-acct", "a-acct"};
  EXPECT_EQ(hidden_avatar_accounts_view(s),
            (std::vector<std::string>{"Z-acct", "a-acct", "b-acct"}));

  // Only the host's own hides survive a restart.
  PersistedShowState saved;
  saved.show = s;
  auto back = parse_session(serialize_session(saved));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->show.hidden_avatar_accounts, s.hidden_avatar_accounts);
  EXPECT_TRUE(back->show.always_hidden_avatars.empty());
}

TEST(LineShowRecord, ResetKeepsOnlyTheLinePolicySettings) {
  struct Case {
    std::uint8_t tax, ratio, want_tax, want_ratio;
  };
  for (const Case c : {Case{50, 3, 50, 3}, Case{0, 0, 1, 1}, Case{200, 9, 100, 4}}) {
    LineShow old;
    old.line.slots.emplace_back(entry(1, "Ada", {song(10, 20, "x")}));
    old.line.join_policy = rotation::JoinPolicy::EndOfLap;
    old.line.guest_tax = c.tax;
    old.line.alternation = {c.ratio, false};
    old.line.alternation_cadence = rotation::AlternationCadence{true, 3};
    old.line.auto_remove_empty = true;
    old.kj_name = "KJ";
    old.max_singers = 2;
    old.tip_config.venmo = "kj";
    old.always_hidden_avatars = {"a"};

    LineShow expected;
    expected.line.join_policy = rotation::JoinPolicy::EndOfLap;
    expected.line.guest_tax = c.want_tax;
    expected.line.alternation = {c.want_ratio, false};
    EXPECT_EQ(reset_line_show(old), expected) << int(c.tax) << "/" << int(c.ratio);
  }
}

TEST(LineShowRecord, RecordingATurnTakesApplauseAndClearsPerformersPauses) {
  LineShow s;
  ManualClock clock(at());
  s.pause_expired = {U(1), U(2), U(3)};
  s.pause_deadlines = {{U(1), at()}, {U(3), at()}};
  const rotation::Turn turn{rotation::TurnKind::group(U(9)), song(9, 20, "Duet"), {U(3), U(1)}};

  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 0u) << "no turn, no tap";
  s.line.in_progress = turn;
  add_applause_tap(s);
  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 2u);

  EXPECT_EQ(record_turn_performed(s, turn, clock), 2u);
  EXPECT_EQ(s.current_applause, 0u);
  EXPECT_EQ(s.pause_expired, (std::vector<Uuid>{U(2)}));
  EXPECT_TRUE(s.pause_deadlines.empty());
  ASSERT_EQ(s.performed_log.entries.size(), 1u);
  EXPECT_EQ(s.performed_log.entries[0], (rotation::PerformedSong{U(20), {U(3), U(1)}, at(), 2}));

  s.current_applause = 4294967295u;
  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 4294967295u) << "saturates";
}

TEST(LineShowRecord, BlockedSongKeysMatchTheSongIdText) {
  LineShow s;
  EXPECT_FALSE(session_has_song_key(s, U(1)));
  s.blocked_songs[U(1).str()] = "Band - Song";
  EXPECT_TRUE(session_has_song_key(s, U(1)));
  EXPECT_FALSE(session_has_song_key(s, U(2)));
}

}  // namespace
}  // namespace orv::show
