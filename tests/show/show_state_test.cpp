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
  // Equality with a default Line would still hold if a default changed, so the tax and the join
  // policy are also pinned as plain values.
  EXPECT_EQ(s.line.guest_tax, 100);
  EXPECT_EQ(s.line.join_policy, rotation::JoinPolicy::EndOfLine);
  EXPECT_EQ(s.tip_config, TipConfig{});
  EXPECT_TRUE(s.kj_name.empty() && s.on_deck_message.empty() && s.singer_theme.empty());
  EXPECT_TRUE(s.presence.empty() && s.banned_singers.empty() && s.blocked_songs.empty());
}

// Three rules meet here: a report only changes a record that exists, `since` moves only when the
// state text changes, and only "within" clears the alert.
TEST(LineShowRecord, PresenceUpdatesFollowTheirRules) {
  LineShow s;
  update_singer_presence(s, U(1), "beyond", at());
  EXPECT_TRUE(s.presence.empty()) << "a report creates no record";

  // This call inserts the record that the reports below need; a report alone left the map empty.
  set_presence_within(s, U(1), at());
  s.presence[U(1)].alerted = true;
  update_singer_presence(s, U(1), "within", at(10s));
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"within", at(), false}))
      << "same state keeps `since`; within clears the alert";

  update_singer_presence(s, U(1), "beyond", at(20s));
  // The repeat at 30s must leave `since` at 20s, or the time spent beyond would restart with each
  // report.
  update_singer_presence(s, U(1), "beyond", at(30s));
  EXPECT_EQ(s.presence[U(1)], (PresenceRecord{"beyond", at(20s), false}));

  s.presence[U(1)].alerted = true;
  // The changed text moves `since` to 40s, while the alert set just above stays true because the
  // new state is not "within".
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
  // Ada has both a link by id and a pending one, so the first lookup shows which wins. The keys
  // are trimmed lower-case names; " ÉVA" finding "éva" means the folding reaches beyond ASCII.
  s.pending_account_links = {{"ada", "acct-pending-ada"}, {"ben", "acct-ben"}, {"éva", "acct-eva"}};
  LineShowState shared(s);

  EXPECT_EQ(account_id_for_name_locked(&shared, "  ADA "), "acct-ada");
  EXPECT_EQ(account_id_for_name_locked(&shared, "Ben"), "acct-ben") << "in line, not linked";
  EXPECT_EQ(account_id_for_name_locked(&shared, " ÉVA"), "acct-eva") << "not in line";
  EXPECT_EQ(account_id_for_name_locked(&shared, "Cy"), std::nullopt);
  // A null state answers "no account" instead of being dereferenced.
  EXPECT_EQ(account_id_for_name_locked(nullptr, "Ada"), std::nullopt);

  ReservedNames reserved{{"Ada"}, {{"ada", "acct-ada"}}};
  const std::string* holder = find_reserved_name(reserved, " ADA\t");
  ASSERT_TRUE(holder);
  EXPECT_EQ(*holder, "acct-ada");
  // The whole name has to match: "Adam" starts with "Ada" but finds nothing.
  EXPECT_EQ(find_reserved_name(reserved, "Adam"), nullptr);
}

TEST(LineShowRecord, HiddenAvatarsMergeBothSetsInByteOrder) {
  LineShow s;
  // "b-acct" is in both sets and must come out once. Byte order puts "Z-acct" first, since 'Z'
  // (0x5A) sorts before 'a' (0x61).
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
  // Kept settings are clamped on the way: tax to 1..100 and ratio to 1..4. So 50/3 passes
  // unchanged, 0/0 becomes 1/1 and 200/9 becomes 100/4.
  for (const Case c : {Case{50, 3, 50, 3}, Case{0, 0, 1, 1}, Case{200, 9, 100, 4}}) {
    LineShow old;
    old.line.slots.emplace_back(entry(1, "Ada", {song(10, 20, "x")}));
    old.line.join_policy = rotation::JoinPolicy::EndOfLap;
    old.line.guest_tax = c.tax;
    old.line.alternation = {c.ratio, false};
    // Cadence and automatic removal belong to the line too, yet a reset returns them to their
    // defaults, as do the host's name, the singer limit, the tips and the hidden avatars.
    old.line.alternation_cadence = rotation::AlternationCadence{true, 3};
    old.line.auto_remove_empty = true;
    old.kj_name = "KJ";
    old.max_singers = 2;
    old.tip_config.venmo = "kj";
    old.always_hidden_avatars = {"a"};

    // Built from a default show with just the surviving settings, so a slot or a field carried
    // over by mistake breaks the equality.
    LineShow expected;
    expected.line.join_policy = rotation::JoinPolicy::EndOfLap;
    expected.line.guest_tax = c.want_tax;
    expected.line.alternation = {c.want_ratio, false};
    // The casts make the message print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(reset_line_show(old), expected) << int(c.tax) << "/" << int(c.ratio);
  }
}

TEST(LineShowRecord, RecordingATurnTakesApplauseAndClearsPerformersPauses) {
  LineShow s;
  ManualClock clock(at());
  // Singers 1 and 3 perform the turn below and singer 2 does not, so only 2 may remain afterwards.
  s.pause_expired = {U(1), U(2), U(3)};
  s.pause_deadlines = {{U(1), at()}, {U(3), at()}};
  const rotation::Turn turn{rotation::TurnKind::group(U(9)), song(9, 20, "Duet"), {U(3), U(1)}};

  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 0u) << "no turn, no tap";
  s.line.in_progress = turn;
  add_applause_tap(s);
  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 2u);

  // The call hands back the taps counted for this turn and zeroes the counter, so the next turn
  // starts from nothing.
  EXPECT_EQ(record_turn_performed(s, turn, clock), 2u);
  EXPECT_EQ(s.current_applause, 0u);
  EXPECT_EQ(s.pause_expired, (std::vector<Uuid>{U(2)}));
  EXPECT_TRUE(s.pause_deadlines.empty());
  ASSERT_EQ(s.performed_log.entries.size(), 1u);
  // The entry holds the song's id (20), the performers in the turn's own order, the clock's time
  // and the two taps.
  EXPECT_EQ(s.performed_log.entries[0], (rotation::PerformedSong{U(20), {U(3), U(1)}, at(), 2}));

  // This is the largest 32-bit value; a plain increment would wrap the applause to 0.
  s.current_applause = 4294967295u;
  add_applause_tap(s);
  EXPECT_EQ(s.current_applause, 4294967295u) << "saturates";
}

TEST(LineShowRecord, BlockedSongKeysMatchTheSongIdText) {
  LineShow s;
  EXPECT_FALSE(session_has_song_key(s, U(1)));
  // The key is the id's text form, so the lookup has to format the id in the same way to find it.
  s.blocked_songs[U(1).str()] = "Band - Song";
  EXPECT_TRUE(session_has_song_key(s, U(1)));
  EXPECT_FALSE(session_has_song_key(s, U(2)));
}

// Every place a song can wait or have been sung keeps its file through a sweep; only files no
// song names go, and only once the map has outgrown what the show can name.
TEST(LineShowRecord, SongFileSweepKeepsEveryNamedSong) {
  LineShow s;
  rotation::Line& line = s.line;
  // Songs 101 to 107 each sit in a different place: a slot, a block, the pause queue, the idle
  // list, a pending group, the stage and the performed log. A place the sweep forgot would lose
  // its file and fail by number below.
  line.slots.emplace_back(entry(1, "Ann", {song(11, 101, "a")}));
  rotation::Block block{U(2), song(12, 102, "block"), {entry(3, "Bo"), entry(4, "Cy")}, {}};
  line.slots.emplace_back(std::move(block));
  line.pause_queue.emplace_back(entry(5, "Di", {song(13, 103, "paused")}));
  line.idle_singers.emplace_back(entry(6, "Ed", {song(14, 104, "idle")}));
  line.pending_groups.push_back({U(7), song(15, 105, "group"), {U(1), U(5)}, {}});
  line.in_progress = rotation::Turn{rotation::TurnKind::solo(), song(16, 106, "on stage"), {U(1)}};
  s.performed_log.entries.push_back({U(107), {U(1)}, at(), 0});
  ASSERT_EQ(named_song_bound(s), 7u);

  SongFiles files, labels;
  for (std::uint64_t n = 101; n <= 107; ++n) files[U(n).str()] = {"/named", "t", "a"};
  // The sweep waits for 2 * 7 + 64 = 78 entries: 7 named and 70 gone stay below it.
  for (std::uint64_t n = 0; n < 70; ++n) files["gone " + std::to_string(n)] = {};
  labels = files;
  EXPECT_EQ(sweep_song_files(s, files, &labels), 0u) << "still within the bound";
  EXPECT_EQ(files.size(), 77u);
  // This is entry 78, the first count at which the sweep acts.
  files["one more"] = labels["one more"] = {};

  // The result counts entries removed from `files` alone: 70 + 1 = 71. The same removals in
  // `labels` are not added.
  EXPECT_EQ(sweep_song_files(s, files, &labels), 71u);
  EXPECT_EQ(files.size(), 7u);
  for (std::uint64_t n = 101; n <= 107; ++n) EXPECT_TRUE(files.contains(U(n).str())) << n;
  EXPECT_EQ(labels, files);
}

}  // namespace
}  // namespace orv::show
